#include "telemetry/analytics/configuration.h"

#include <windows.h>

#include <array>
#include <exception>

#include "driver/win32/text.h"
#include "telemetry/utility/registry_text.h"
#include "telemetry_service_settings.h"

namespace Telemetry::ZEM {
namespace {

std::string MachineText(const wchar_t* sub_key, const wchar_t* name, const char* fallback) {
    const auto value = NorvanUtility::ReadRegistryText(HKEY_LOCAL_MACHINE, sub_key, name);
    const bool is_text = value && (value->type == REG_SZ || value->type == REG_EXPAND_SZ);
    return is_text ? win32::narrow(value->text, CP_ACP) : fallback;
}

std::string DiscoveryFile() {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    const DWORD length = GetTempPathW(folder.size(), folder.data());
    if (length == 0 || length >= folder.size()) return {};
    // The system always ends the folder with a backslash.
    return win32::narrow({folder.data(), length}, CP_ACP) + "zemDiscovery.txt";
}

}  // namespace

Configuration read_default_configuration() {
    const std::string application_id = "Norvan.Quenlo.Win.Prod";
    return {
        .application_id = application_id,
        .platform = "Windows",
        .device_id = MachineText(L"SOFTWARE\\WOW6432Node\\Norvan\\Vorilo", L"Guid",
                                 "00000000-0000-0000-0000-000000000000"),
        .access_key = std::string(kAccessKey),
        .discovery_file = DiscoveryFile(),
        .endpoint = "https://" + std::string(kHost) + "/telemetry/" + application_id + "/",
        .application_name = "Norvan.Quenlo",
        .product_version = MachineText(L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion"
                                       L"\\Uninstall\\NorvanWendrell",
                                       L"DisplayVersion", "00.0.0"),
    };
}

const Configuration default_configuration = []() noexcept {
    try {
        return read_default_configuration();
    } catch (const std::exception&) {
        return Configuration();  // An exception during the load would end the client.
    }
}();

}  // namespace Telemetry::ZEM
