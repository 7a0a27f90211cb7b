// The operations of FileUtil on names, versions, times, access lists and shortcuts.

#include "telemetry/utility/file_util.h"

#include <aclapi.h>
#include <shlobj.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <utility>

#include "telemetry/utility/com.h"

namespace NorvanUtility {
namespace {

ACCESS_MASK AccessMask(AccessLevel level) {
    switch (level) {
    case AccessLevel::kAll:
        return GENERIC_ALL;
    case AccessLevel::kRead:
        return GENERIC_READ;
    case AccessLevel::kWrite:
        return GENERIC_WRITE;
    case AccessLevel::kExecute:
        return GENERIC_EXECUTE;
    }
    return 0;
}

}  // namespace

FileUtil::FileUtil(std::unique_ptr<INrvFileApiWrapper> file_api, EnvCheckerFactory make_checker)
    : file_api_(std::move(file_api)), make_checker_(make_checker) {}

std::wstring FileUtil::Format(const wchar_t* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = _vscwprintf(format, arguments);
    va_end(arguments);
    if (length <= 0) return {};

    std::wstring text(length, L'\0');
    va_start(arguments, format);
    _vsnwprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    return text;
}

std::wstring FileUtil::GetFileVersion(const wchar_t* path) {
    if (!path) return {};
    DWORD unused = 0;
    std::vector<std::byte> block(file_api_->GetFileVersionInfoSizeW(path, &unused));
    void* root = nullptr;
    UINT size = 0;
    if (block.empty() || !file_api_->GetFileVersionInfoW(path, 0, block.size(), block.data()) ||
        !file_api_->VerQueryValueW(block.data(), L"\\", &root, &size) ||
        size < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(root);
    return FileUtil::Format(L"%d.%d.%d.%d", HIWORD(fixed.dwFileVersionMS),
                            LOWORD(fixed.dwFileVersionMS), HIWORD(fixed.dwFileVersionLS),
                            LOWORD(fixed.dwFileVersionLS));
}

std::wstring FileUtil::ProcessPath() {
    std::array<wchar_t, MAX_PATH> path{};
    const DWORD length = file_api_->GetModuleFileNameW(nullptr, path.data(), path.size());
    // A full buffer holds a path that was cut off, and names something else.
    return {path.data(), length < path.size() ? length : 0};
}

std::wstring FileUtil::GetProcessFileVersion() {
    const std::wstring path = ProcessPath();
    return path.empty() ? std::wstring() : GetFileVersion(path.c_str());
}

std::wstring FileUtil::GetFileName(const std::wstring& path) {
    const auto backslash = path.rfind(L'\\');
    if (!file_api_->PathFileExistsW(path.c_str()) || backslash == std::wstring::npos) return {};
    return path.substr(backslash + 1);
}

std::wstring FileUtil::GetProcessDirectory() {
    std::wstring path = ProcessPath();
    if (const auto backslash = path.rfind(L'\\'); backslash != std::wstring::npos) {
        path.resize(backslash + 1);
    }
    return path;
}

void FileUtil::GrantEveryoneAccess(const std::wstring& path, AccessLevel level) {
    ACL* old_list = nullptr;  // Lies inside the descriptor.
    win32::local_ptr<void> descriptor;
    win32::local_ptr<void> everyone;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old_list, nullptr, descriptor.put()) != ERROR_SUCCESS ||
        !ConvertStringSidToSidW(L"S-1-1-0", everyone.put())) {
        return;
    }

    // Without a list everyone has every right, and a list of one entry would take that away.
    if (!old_list) return;

    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = AccessMask(level);
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    BuildTrusteeWithSidW(&entry.Trustee, everyone.get());
    win32::local_ptr<ACL> new_list;
    if (SetEntriesInAclW(1, &entry, old_list, new_list.put()) != ERROR_SUCCESS) return;

    SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION, nullptr, nullptr, new_list.get(), nullptr);
}

bool FileUtil::CreateShortcut(const std::wstring& target, const std::wstring& link,
                              const std::wstring& description, const std::wstring& icon) {
    if (file_api_->PathFileExistsW(link.c_str())) return true;

    const ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ComPtr<IShellLinkW> shortcut;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shortcut.put_void()))) {
        return false;
    }
    shortcut->SetPath(target.c_str());
    shortcut->SetDescription(description.c_str());
    shortcut->SetIconLocation(icon.c_str(), 0);

    ComPtr<IPersistFile> file;
    return SUCCEEDED(shortcut->QueryInterface(IID_IPersistFile, file.put_void())) &&
           SUCCEEDED(file->Save(link.c_str(), TRUE));
}

std::wstring FileUtil::FormatTime(std::int64_t unix_time) {
    std::tm local{};
    if (_localtime64_s(&local, &unix_time) != 0) return {};
    std::array<wchar_t, 32> text{};
    return {text.data(), std::wcsftime(text.data(), text.size(), L"%d-%m-%Y %H:%M:%S", &local)};
}

std::wstring FileUtil::ExtractBetween(const std::wstring& text, const std::wstring& start,
                                      const std::wstring& end) {
    const auto marker = text.find(start);
    if (marker == std::wstring::npos) return {};
    const auto first = marker + start.size();
    const auto last = text.find(end, first);
    return last == std::wstring::npos ? std::wstring() : text.substr(first, last - first);
}

std::int64_t FileUtil::FileTimeToUnixTime(const FILETIME* time) {
    constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
    if (!time) return 0;
    const std::uint64_t ticks = std::uint64_t{time->dwHighDateTime} << 32 | time->dwLowDateTime;
    return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

}  // namespace NorvanUtility
