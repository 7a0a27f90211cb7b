// What a PdInstance decides and reports about one install.

#include <algorithm>
#include <array>

#include "driver/logging/contain.h"
#include "driver/win32/lumora_util.h"
#include "driver/win32/process.h"
#include "driver/win32/registry_key.h"
#include "driver/win32/signer.h"
#include "plugin_deployment/instance/pd_instance.h"
#include "telemetry/analytics/zem_sink.h"
#include "telemetry/device/client_id_provider.h"
#include "telemetry/events/context.h"

namespace {

constexpr wchar_t kDialog[] = LR"(PluginInstallDialog\PluginInstallDialog.exe)";
constexpr wchar_t kUpgradeCode[] = L"" LUMORA_PLUGIN_UPGRADE_CODE;

constexpr char kUserActionKey[] = R"(SOFTWARE\Norvan\ThirdPartyPlugin)";
constexpr char kUserAction[] = "SelectedUserAction";

/// The one package whose installation leaves an exit code, and where.
constexpr char kPluginProcess[] = "ms-diduv.exe";
constexpr char kInstallStatusKey[] =
    R"(SOFTWARE\Norvan\ZNP Client\AutoUpdate\PluginInstallStatus\)" LUMORA_PLUGIN_INSTALL_STATUS_ID;

/// The analytics bridge is for one thread at a time.
nrvb::CriticalSection g_telemetry_lock;

}  // namespace

void PdInstance::OnPdInstall(std::uint64_t installer_id,
                             const plugin_deployment::package& package) {
    LUMORA_TRACE("context %u, installer %llu", context_id_, installer_id);
    if (LumoraUtil::IsMsiInstalled(kUpgradeCode)) {
        ReportWithoutDialog(installer_id, install_status::already_installed);
    } else if (!ShouldPromptUser()) {
        ReportWithoutDialog(installer_id, install_status::finished);
    } else if (!PromptUser(installer_id, package)) {
        ReportWithoutDialog(installer_id, install_status::failed);
        SendTelemetryData({{"appName", package.process}, {"installStatus", "1"}});
    }
}

void PdInstance::ReportWithoutDialog(std::uint64_t installer_id, install_status status) {
    LUMORA_TRACE("installer %llu: status %u", installer_id, static_cast<unsigned>(status));
    update_permission(endpoint_.get(), installer_id, install_permission::not_prompted);
    update_status(endpoint_.get(), installer_id, status);
}

bool PdInstance::PromptUser(std::uint64_t installer_id, const plugin_deployment::package& package) {
    if (!CanFollowDialog()) {
        LUMORA_TRACE_ERROR("too many dialogs, or none can be followed");
        return false;
    }
    // Held until the process has started, so that the file checked is the file that runs.
    const auto dialog = win32::checked_file::open(win32::full_path(kDialog), kRequiredSigner);
    if (!dialog) {
        LUMORA_TRACE_ERROR("%ls is missing or not trusted", kDialog);
        return false;
    }
    PendingInstall install{installer_id, package, win32::start_process(dialog.path())};
    if (!install.dialog) {
        LUMORA_TRACE_ERROR("cannot start %ls: %lu", kDialog, GetLastError());
        return false;
    }
    AddProcessHandle(std::move(install));
    return true;
}

// The telemetry comes last: it runs foreign code, in which the client may end this instance.
void PdInstance::CompleteInstall(const PendingInstall& install) {
    const install_permission choice = CheckInstallPermission(install.installer_id);
    std::vector<Telemetry::Property> properties{
        {"appName", install.package.process},
        {"userAction", std::to_string(static_cast<std::uint32_t>(choice))},
    };
    if (choice == install_permission::granted) {
        CheckInstallStatus(install.installer_id, install.dialog);
        const std::uint32_t exit_code = GetInstallationExitCode(install.package.process);
        properties.push_back({"installStatus", exit_code == 0 ? "0" : "1"});
        properties.push_back({"installFailReason", std::to_string(exit_code)});
    }
    SendTelemetryData(properties);
}

PdInstance::install_permission PdInstance::CheckInstallPermission(std::uint64_t installer_id) {
    const install_permission choice = GetSelectedUserAction();
    LUMORA_TRACE("context %u, installer %llu: %u", context_id_, installer_id,
                 static_cast<unsigned>(choice));
    update_permission(endpoint_.get(), installer_id, choice);
    return choice;
}

void PdInstance::CheckInstallStatus(std::uint64_t installer_id, const Handle& dialog) {
    DWORD exit_code = 0;
    const bool succeeded = GetExitCodeProcess(dialog.get(), &exit_code) && exit_code == 0;
    if (!succeeded) {
        LUMORA_TRACE_ERROR("exit code %lu, last error %lu", exit_code, GetLastError());
        ClearSelectedUserAction();
    }
    update_status(endpoint_.get(), installer_id,
                  succeeded ? install_status::finished : install_status::failed);
}

bool PdInstance::ShouldPromptUser() {
    return GetSelectedUserAction() != install_permission::denied;
}

PdInstance::install_permission PdInstance::GetSelectedUserAction() {
    constexpr auto kUndecided = static_cast<std::uint32_t>(install_permission::undecided);
    const auto key = win32::open_registry_key(HKEY_CURRENT_USER, kUserActionKey);
    const std::uint32_t stored = win32::query_registry_dword(key, kUserAction, kUndecided);
    LUMORA_TRACE("%u", stored);
    return static_cast<install_permission>(std::min(stored, kUndecided));
}

void PdInstance::ClearSelectedUserAction() {
    const auto key = win32::open_registry_key(HKEY_CURRENT_USER, kUserActionKey);
    if (const std::error_code error = key.delete_value_if_present(kUserAction)) {
        LUMORA_TRACE_ERROR("cannot delete %s: %d", kUserAction, error.value());
    }
}

std::uint32_t PdInstance::GetInstallationExitCode(const std::string& process_name) {
    constexpr std::uint32_t kUnknown = 1;
    if (process_name != kPluginProcess) return kUnknown;
    // An ordinary user may only read here.
    const auto key = win32::open_registry_key(HKEY_LOCAL_MACHINE, kInstallStatusKey, KEY_READ);
    if (!key) LUMORA_TRACE("no install status");
    return win32::query_registry_dword(key, "ExitCode", kUnknown);
}

void PdInstance::SendTelemetryData(const std::vector<Telemetry::Property>& properties) noexcept {
    namespace ZEM = Telemetry::ZEM;
    Contain([&] {
        std::array<wchar_t, MAX_PATH> client_id{};
        NorvanUtility::ClientIdProvider().GetClientId(client_id.data(), client_id.size());
        ZEM::Configuration configuration = ZEM::default_configuration;
        configuration.device_id = LumoraUtil::WideToUtf8(client_id.data());

        const auto sink = std::make_shared<ZEM::Sink>(std::move(configuration));
        Telemetry::Event event;
        event.name = "pluginUsage";
        event.options[sink->name()] = ZEM::Metadata{.mode = 1, .sample_rate = 1};

        Telemetry::Context context("", sink, Telemetry::make_null_logger());
        const std::scoped_lock lock(g_telemetry_lock);
        if (!context.Send(event, properties)) LUMORA_TRACE_ERROR("the event was not sent");
    });
}
