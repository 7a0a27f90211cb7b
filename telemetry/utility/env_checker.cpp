#include "telemetry/utility/env_checker.h"

#include <array>
#include <cstdlib>
#include <cwchar>
#include <utility>

#include "telemetry/utility/forwarded_resource.h"
#include "telemetry/utility/registry_text.h"

namespace NorvanUtility {
namespace {

constexpr DWORD kShellTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE;

bool redirection_disabled = false;
void* saved_redirection = nullptr;

struct SidFreer {
    void operator()(PSID sid) const noexcept { FreeSid(sid); }
};

template <class FunctionPointer>
FunctionPointer FindInKernel(INrvSecurityTokenApiWrapper& api, const char* name) {
    const FARPROC address = api.GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    return reinterpret_cast<FunctionPointer>(reinterpret_cast<void*>(address));
}

WORD NativeArchitecture(INrvSecurityTokenApiWrapper& api) {
    SYSTEM_INFO system{};
    if (const auto get = FindInKernel<decltype(&GetNativeSystemInfo)>(api, "GetNativeSystemInfo")) {
        get(&system);
    } else {
        api.GetSystemInfo(&system);
    }
    return system.wProcessorArchitecture;
}

ForwardedHandle OpenShellProcess(INrvSecurityTokenApiWrapper& api, DWORD id) {
    return OwnHandle(api, api.OpenProcess(PROCESS_QUERY_INFORMATION, TRUE, id));
}

/// The numbers between the dots; never none, because a text without any counts as "0".
std::vector<int> VersionNumbers(const std::wstring& version) {
    std::vector<int> numbers;
    for (auto piece = version.find_first_not_of(L'.'); piece != std::wstring::npos;
         piece = version.find_first_not_of(L'.', version.find(L'.', piece))) {
        numbers.push_back(_wtoi(&version[piece]));
    }
    if (numbers.empty()) numbers.push_back(0);
    return numbers;
}

std::optional<RegistryText> ReadVersion(HKEY root, const wchar_t* sub_key) {
    constexpr DWORD kMaxBytes = 260;
    return ReadRegistryText(root, sub_key, L"Version", kMaxBytes);
}

std::vector<std::wstring> SubKeyNames(const win32::registry_key& key) {
    std::vector<std::wstring> names;
    std::array<wchar_t, MAX_PATH> name{};
    while (key && RegEnumKeyW(key.get(), names.size(), name.data(), name.size()) == ERROR_SUCCESS) {
        names.emplace_back(name.data());
    }
    return names;
}

}  // namespace

std::unique_ptr<IEnvChecker> MakeEnvChecker() {
    return std::make_unique<EnvChecker>();
}

IEnvChecker& EnvChecker::SetSecurityTokenApi(std::unique_ptr<INrvSecurityTokenApiWrapper> api) {
    token_api_ = std::move(api);
    return *this;
}

Handle EnvChecker::OpenToken(HANDLE process, DWORD access) {
    HANDLE token = nullptr;
    return Handle(token_api_->OpenProcessToken(process, access, &token) ? token : nullptr);
}

bool EnvChecker::IsLocalSystemSid(PSID sid) {
    win32::local_ptr<void> local_system;
    return token_api_->ConvertStringSidToSidW(L"S-1-5-18", local_system.put()) &&
           token_api_->EqualSid(sid, local_system.get());
}

bool EnvChecker::IsTokenLocalSystem(HANDLE token) {
    DWORD size = 0;
    token_api_->GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (token_api_->GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;

    const win32::local_ptr<TOKEN_USER> user(static_cast<TOKEN_USER*>(LocalAlloc(LPTR, size)));
    return user && token_api_->GetTokenInformation(token, TokenUser, user.get(), size, &size) &&
           IsLocalSystemSid(user.get()->User.Sid);
}

bool EnvChecker::IsProcessLocalSystem() {
    const Handle token = OpenToken(GetCurrentProcess(), TOKEN_QUERY);
    return token && IsTokenLocalSystem(token.get());
}

bool EnvChecker::IsVistaOrLater() {
    constexpr DWORD kVistaMajorVersion = 6;
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return token_api_->GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)) &&
           version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           version.dwMajorVersion >= kVistaMajorVersion;
}

bool EnvChecker::IsTokenElevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = sizeof elevation;
    return token_api_->GetTokenInformation(token, TokenElevation, &elevation, size, &size) &&
           elevation.TokenIsElevated != 0;
}

bool EnvChecker::IsProcessElevated() {
    const Handle token = OpenToken(GetCurrentProcess(), TOKEN_QUERY);
    return token && IsTokenElevated(token.get());
}

std::vector<DWORD> EnvChecker::FindShellProcesses() {
    std::vector<DWORD> ids;
    const auto snapshot =
        OwnHandle(*token_api_, token_api_->CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = snapshot && token_api_->Process32FirstW(snapshot.get(), &entry); more;
         more = token_api_->Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

Handle EnvChecker::GetExplorerToken() {
    Handle token;
    for (const DWORD id : FindShellProcesses()) {
        const auto process = OpenShellProcess(*token_api_, id);
        if (!process) continue;
        token = OpenToken(process.get(), kShellTokenAccess);
        if (token && (!IsVistaOrLater() || !IsTokenElevated(token.get()))) break;
    }
    return token;
}

Handle EnvChecker::GetExplorerTokenInSession(DWORD session) {
    if (session == kCurrentSession && !ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return {};
    }
    for (const DWORD id : FindShellProcesses()) {
        DWORD shell_session = 0;
        if (!ProcessIdToSessionId(id, &shell_session) || shell_session != session) continue;
        const auto process = OpenShellProcess(*token_api_, id);
        return process ? OpenToken(process.get(), kShellTokenAccess) : Handle();
    }
    return {};
}

bool EnvChecker::IsUserAdministrator() {
    SID_IDENTIFIER_AUTHORITY authority = {SECURITY_NT_AUTHORITY};
    constexpr DWORD kParts[8] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
    win32::unique_resource<PSID, SidFreer> administrators;
    BOOL is_member = FALSE;
    return token_api_->AllocateAndInitializeSid(&authority, 2, kParts, administrators.put()) &&
           token_api_->CheckTokenMembership(nullptr, administrators.get(), &is_member) && is_member;
}

int EnvChecker::CompareVersions(const std::wstring& a, const std::wstring& b) {
    const auto left = VersionNumbers(a);
    const auto right = VersionNumbers(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
    }
    return 0;
}

void EnvChecker::GetVcRuntimeVersions(std::wstring& x86, std::wstring& x64, std::wstring& arm64) {
    const auto read = [this](const wchar_t* architecture, REGSAM view, std::wstring& version) {
        const std::wstring runtimes = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
        reg_util_.ReadStringValue(HKEY_LOCAL_MACHINE, runtimes + architecture, L"version", &version,
                                  {}, KEY_READ | view);
        if (version.starts_with(L'v')) version.erase(0, 1);
    };
    read(L"x64", 0, x64);
    read(L"x86", KEY_WOW64_32KEY, x86);
    read(L"arm64", 0, arm64);
}

bool EnvChecker::IsOs64Bit(INrvSecurityTokenApiWrapper& api) {
    const WORD architecture = NativeArchitecture(api);
    return architecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           architecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool EnvChecker::IsOsArm64(INrvSecurityTokenApiWrapper& api) {
    return NativeArchitecture(api) == PROCESSOR_ARCHITECTURE_ARM64;
}

bool EnvChecker::IsWow64(DWORD* error) {
    *error = ERROR_SUCCESS;
    static const bool answer = [&] {
        const auto ask = FindInKernel<decltype(&IsWow64Process)>(*token_api_, "IsWow64Process");
        BOOL wow64 = FALSE;
        if (!ask || ask(GetCurrentProcess(), &wow64)) return wow64 != FALSE;
        *error = GetLastError();
        return false;
    }();
    return answer;
}

LSTATUS EnvChecker::LoadUserHive(const wchar_t* sub_key, const wchar_t* file) {
    return RegLoadKeyW(HKEY_USERS, sub_key, file);
}

LSTATUS EnvChecker::UnloadUserHive(const wchar_t* sub_key) {
    return RegUnLoadKeyW(HKEY_USERS, sub_key);
}

void EnvChecker::DisableFsRedirection() {
    const auto disable = FindInKernel<decltype(&Wow64DisableWow64FsRedirection)>(
        *token_api_, "Wow64DisableWow64FsRedirection");
    if (disable) redirection_disabled = disable(&saved_redirection);
}

void EnvChecker::RevertFsRedirection() {
    const auto revert = FindInKernel<decltype(&Wow64RevertWow64FsRedirection)>(
        *token_api_, "Wow64RevertWow64FsRedirection");
    if (revert && std::exchange(redirection_disabled, false)) revert(saved_redirection);
}

std::wstring EnvChecker::GetDotNetFrameworkVersion() {
    std::wstring highest = L"0.0.0.0";
    const auto take_if_higher = [&](const win32::registry_key& parent, const std::wstring& name) {
        const auto version = ReadVersion(parent.get(), name.c_str());
        const bool higher = version && CompareVersions(highest, version->text) < 0;
        if (higher) highest = version->text;
        return higher;
    };

    const auto root =
        OpenForReading(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\NET Framework Setup\\NDP\\");
    for (const auto& release : SubKeyNames(root)) {
        if (take_if_higher(root, release)) continue;
        // Later releases keep their version one level down, with each profile.
        const auto key = OpenForReading(root.get(), release.c_str());
        for (const auto& profile : SubKeyNames(key)) take_if_higher(key, profile);
    }
    return highest;
}

std::wstring EnvChecker::GetDotNetSharedHostVersion() {
    constexpr wchar_t kKey[] = L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x86\\sharedhost";
    return ReadVersion(HKEY_LOCAL_MACHINE, kKey).value_or(RegistryText()).text;
}

}  // namespace NorvanUtility
