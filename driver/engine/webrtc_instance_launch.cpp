// How a WebrtcInstance starts its engine.

#include <windows.h>

#include <sddl.h>

#include <vector>

#include "driver/client/connection_file.h"
#include "driver/engine/webrtc_instance.h"
#include "driver/logging/trace.h"
#include "driver/win32/lumora_util.h"
#include "driver/win32/process.h"
#include "driver/win32/signer.h"

namespace {

constexpr wchar_t kEngineExecutable[] = L"MavRtcEngine.exe";

/// The size of the engine's buffer for the configuration text and its terminator.
constexpr std::size_t kConfigurationLimit = 1024;

std::string MakePipeName(std::uint16_t context_id) {
    return R"(\\.\pipe\MAVRtcEngine_)" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(context_id) + "_" + LumoraUtil::CreateGuid();
}

bool ForbidInheritance(const Handle& handle) {
    return SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::unique_ptr<WebrtcInstance> WebrtcInstance::Create(
    IWebrtcInstanceManager& manager, std::uint16_t context_id, ICreateInstance& launcher,
    kiro::system_audio_provider* audio_provider) {
    auto instance = std::make_unique<WebrtcInstance>(manager, context_id, audio_provider);
    if (instance->Launch(launcher)) return instance;

    instance.reset();
    LUMORA_TRACE_ERROR("context %u: cannot start %ls", context_id, kEngineExecutable);
    return nullptr;
}

bool WebrtcInstance::Launch(ICreateInstance& launcher) {
    const auto fail = [](const char* step) {
        LUMORA_TRACE_ERROR("%s failed: %lu", step, GetLastError());
        return false;
    };

    const std::wstring executable = win32::sibling_path(kEngineExecutable);
    if (executable.empty()) return fail("the search");
    // Held until the process has started, so that the file checked is the file that runs.
    const win32::checked_file engine = VerifyMavRtcEngineSignature(executable);
    if (!engine) return fail("the signer check");

    const std::string pipe_name = MakePipeName(context_id_);
    const std::string configuration = ConfigurationText(pipe_name);
    if (configuration.size() >= kConfigurationLimit) {
        LUMORA_TRACE_ERROR("the configuration does not fit %zu bytes", kConfigurationLimit);
        return false;
    }
    const DWORD size = configuration.size() + 1;

    const auto security = InitSecurityDescriptor();
    if (!security) return fail("InitSecurityDescriptor");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, security.get(), TRUE};
    if (!CreatePipe(input_read_end_.put(), input_write_end_.put(), &inheritable, size) ||
        !ForbidInheritance(input_write_end_)) {
        return fail("CreatePipe");
    }
    if (!CreateServerPipe(pipe_name, security.get(), /*first_instance=*/true, 1)) {
        return fail("CreateServerPipe");
    }
    if (!StartEngine(launcher, engine.path())) return fail("CreateProcess");

    DWORD written = 0;
    if (!WriteFile(input_write_end_.get(), configuration.c_str(), size, &written, nullptr)) {
        return fail("WriteFile");
    }
    LUMORA_TRACE("process %u was sent %lu bytes", process_id_, written);
    return true;
}

bool WebrtcInstance::StartEngine(ICreateInstance& launcher, const std::wstring& executable) {
    STARTUPINFOW startup = win32::default_startup();
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read_end_.get();
    if (!launcher.CreateInstance(executable, &startup)) return false;

    // The standard input and the pipe both carry secrets that are for this process alone. If it
    // ends before it connects, its context fails as at a disconnect.
    process_id_ = launcher.GetProcessId();
    Handle process = launcher.TakeProcess();
    if (!process) return false;
    GetConnection()->AdmitOnly(std::move(process));
    return ForbidInheritance(input_read_end_);
}

std::string WebrtcInstance::ConfigurationText(const std::string& pipe_name) const {
    return pipe_name + ";" + primary_secret_ + ";" + secondary_secret_ + ";" +
           (ScreenCaptureAllowed() ? "AppProtection" : "NotAppProtected") + ";" +
           (DesktopViewerModeOn() ? "DesktopViewerMode" : "NonDesktopViewerMode");
}

win32::checked_file WebrtcInstance::VerifyMavRtcEngineSignature(const std::wstring& executable) {
    return win32::checked_file::open(executable, kRequiredSigner);
}

bool WebrtcInstance::ScreenCaptureAllowed() {
    return read_server_config_integer("AppProtectionScreenCapture") != 0;
}

bool WebrtcInstance::DesktopViewerModeOn() {
    return read_server_config_integer("ConnectionBar") != 0 ||
           read_server_config_integer("SWXMode") != 0;
}

// Network logons are denied, and this process's logon session is allowed.
win32::local_ptr<void> WebrtcInstance::InitSecurityDescriptor() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        LUMORA_TRACE_ERROR("OpenProcessToken failed: %lu", GetLastError());
        return {};
    }
    const std::string logon_sid = GetLogonSID(token.get());
    if (logon_sid.empty()) {
        LUMORA_TRACE_ERROR("no logon SID: %lu", GetLastError());
        return {};
    }
    const std::string text = "D:P(D;;GRGW;;;NU)(A;;GRGW;;;" + logon_sid + ")";
    LUMORA_TRACE("%s", text.c_str());

    win32::local_ptr<void> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1,
                                                              descriptor.put(), nullptr)) {
        LUMORA_TRACE_ERROR("cannot convert the descriptor: %lu", GetLastError());
    }
    return descriptor;
}

std::string WebrtcInstance::GetLogonSID(HANDLE token) {
    DWORD size = 0;
    if (GetTokenInformation(token, TokenGroups, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) return {};

    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (const SID_AND_ATTRIBUTES& group : std::span(&groups->Groups[0], groups->GroupCount)) {
        if ((group.Attributes & SE_GROUP_LOGON_ID) != SE_GROUP_LOGON_ID) continue;
        win32::local_ptr<char> text;
        return ConvertSidToStringSidA(group.Sid, text.put()) && text ? text.get() : "";
    }
    return {};
}
