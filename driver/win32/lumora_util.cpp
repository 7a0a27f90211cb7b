#include "driver/win32/lumora_util.h"

#include <windows.h>

#include <msi.h>
#include <rpc.h>

#include <array>
#include <charconv>
#include <ctime>
#include <mutex>
#include <random>

#include "driver/logging/trace.h"
#include "driver/win32/critical_section.h"
#include "driver/win32/registry_key.h"
#include "driver/win32/text.h"

namespace LumoraUtil {
namespace {

constexpr char kScreenRecordingKey[] = R"(SOFTWARE\Norvan\MAVMediaStream\ScreenRecording)";

struct RpcStringFreer {
    void operator()(RPC_CSTR text) const noexcept {
        if (RpcStringFreeA(&text) != RPC_S_OK) LUMORA_TRACE_ERROR("RpcStringFree failed");
    }
};

std::string DescribeProduct(const wchar_t* product_code) {
    std::wstring description = product_code;

    std::array<wchar_t, 64> name{};
    DWORD length = name.size();
    if (MsiGetProductInfoW(product_code, L"InstalledProductName", name.data(), &length) ==
        ERROR_SUCCESS) {
        description += L" name: '" + std::wstring(name.data()) + L"'";
    }

    length = 0;
    if (MsiGetProductInfoW(product_code, L"VersionString", nullptr, &length) == ERROR_SUCCESS) {
        std::wstring version(++length, L'\0');
        if (MsiGetProductInfoW(product_code, L"VersionString", version.data(), &length) ==
            ERROR_SUCCESS) {
            description += L" version: " + version.substr(0, length);
        }
    }
    return WideToUtf8(description);
}

}  // namespace

std::string CreateGuid() {
    UUID uuid;
    RPC_STATUS status = UuidCreate(&uuid);
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) {
        LUMORA_TRACE_ERROR("UuidCreate failed: %ld", status);
        return {};
    }
    win32::unique_resource<RPC_CSTR, RpcStringFreer> text;
    status = UuidToStringA(&uuid, text.put());
    if (status != RPC_S_OK) {
        LUMORA_TRACE_ERROR("UuidToString failed: %ld", status);
        return {};
    }
    return reinterpret_cast<const char*>(text.get());
}

std::string CreateRandomGuid() {
    constexpr std::size_t kSkipped = 8;
    constexpr std::size_t kDigits = 32;
    static nrvb::CriticalSection mutex;
    static std::mt19937_64 generator(static_cast<std::uint64_t>(std::time(nullptr)));

    std::string text(3 * 16, '0');
    {
        const std::scoped_lock lock(mutex);
        char* next = text.data();
        for (int i = 0; i < 3; ++i) next = std::to_chars(next, next + 16, generator(), 16).ptr;
    }
    text = text.substr(kSkipped, kDigits);
    for (const std::size_t index : {20, 16, 12, 8}) text.insert(index, 1, '-');
    return text;
}

bool IsMsiInstalled(const wchar_t* upgrade_code) {
    std::array<wchar_t, 39> product_code{};
    DWORD count = 0;
    UINT status = ERROR_SUCCESS;
    while ((status = MsiEnumRelatedProductsW(upgrade_code, 0, count, product_code.data())) ==
           ERROR_SUCCESS) {
        LUMORA_TRACE("%s", DescribeProduct(product_code.data()).c_str());
        ++count;
    }
    LUMORA_TRACE("%lu related products, status %u: %s", count, status,
                 count > 0 ? "found" : "not found");
    return count > 0;
}

std::string WideToUtf8(const std::wstring& text) {
    return win32::narrow(text.c_str());
}

bool GetSrNotificationTime(const std::string& identifier, std::uint64_t* time) {
    const auto key = win32::open_registry_key(HKEY_CURRENT_USER, kScreenRecordingKey, KEY_READ);
    if (!key) {
        LUMORA_TRACE("cannot open %s", kScreenRecordingKey);
        return false;
    }
    std::uint64_t stored = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof stored;
    if (RegQueryValueExA(key.get(), identifier.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&stored), &size) != ERROR_SUCCESS ||
        type != REG_QWORD) {
        LUMORA_TRACE("no time for %s", identifier.c_str());
        return false;
    }
    LUMORA_TRACE("%s: %llu", identifier.c_str(), stored);
    *time = stored;
    return true;
}

bool SetSrNotificationTime(const std::string& identifier, const std::uint64_t* time) {
    win32::registry_key key;
    LSTATUS status =
        RegCreateKeyExA(HKEY_CURRENT_USER, kScreenRecordingKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExA(key.get(), identifier.c_str(), 0, REG_QWORD,
                                reinterpret_cast<const BYTE*>(time), sizeof *time);
    }
    if (status != ERROR_SUCCESS) {
        LUMORA_TRACE_ERROR("cannot store the time for %s: %ld", identifier.c_str(), status);
    }
    return status == ERROR_SUCCESS;
}

}  // namespace LumoraUtil
