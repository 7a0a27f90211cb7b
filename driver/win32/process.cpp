#include "driver/win32/process.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace win32 {
namespace {

constexpr std::wstring_view kVerbatimPrefix = L"\\\\?\\";
constexpr std::wstring_view kVerbatimUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kUncPrefix = L"\\\\";

/// For functions that give a path's length, or the capacity they need when the buffer is short.
template <class Query>
std::wstring query_path(Query query) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = query(path.data(), path.size());
        const bool fitted = length < path.size();
        path.resize(length);
        if (fitted) return path;
    }
}

/// The folder of the process's program, with a final separator. This function truncates instead
/// of giving the capacity that it needs, so the buffer grows until the path fits.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), path.size());
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path.substr(0, path.find_last_of(L'\\') + 1);
        }
        path.resize(path.size() * 2);
    }
}

std::wstring system_folder() {
    std::wstring folder = query_path(
        [](wchar_t* buffer, UINT capacity) { return GetSystemDirectoryW(buffer, capacity); });
    return folder.empty() ? folder : folder + L'\\';
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool same_file(HANDLE one, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(one, &first) && GetFileInformationByHandle(other, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

struct attribute_list_deleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        DeleteProcThreadAttributeList(list);
    }
};

/// The one attribute that limits what a new process inherits to the handles that it names. The
/// handles must stay open, and the list in place, until the process has been created.
class inherited_handles {
public:
    explicit inherited_handles(std::span<const HANDLE> handles) : handles_(handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        list_.reset(list);
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       const_cast<HANDLE*>(handles_.data()), handles_.size_bytes(),
                                       nullptr, nullptr)) {
            list_.reset();
        }
    }

    /// Null when the list could not be made; the last error says why.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_.get(); }

private:
    std::span<const HANDLE> handles_;
    std::vector<std::byte> storage_;
    unique_resource<LPPROC_THREAD_ATTRIBUTE_LIST, attribute_list_deleter> list_;
};

/// The distinct standard handles that `startup` names, without the null ones.
std::vector<HANDLE> standard_handles(const STARTUPINFOW& startup) {
    std::vector<HANDLE> handles;
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle && handle != INVALID_HANDLE_VALUE && !std::ranges::count(handles, handle)) {
            handles.push_back(handle);
        }
    }
    return handles;
}

Handle create_process(const std::wstring& path, STARTUPINFOW& startup, bool inherit_handles,
                      DWORD flags) {
    std::wstring command_line = L'"' + path + L'"';
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, inherit_handles, flags,
                        nullptr, nullptr, &startup, &started)) {
        return {};
    }
    const Handle thread(started.hThread);
    return Handle(started.hProcess);
}

}  // namespace

std::wstring sibling_path(const wchar_t* name) {
    for (const std::wstring& folder : {program_folder(), system_folder()}) {
        if (folder.empty()) continue;
        if (std::wstring path = folder + name; is_file(path)) return path;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
}

std::wstring full_path(const wchar_t* path) {
    return query_path([&](wchar_t* buffer, DWORD capacity) {
        return GetFullPathNameW(path, capacity, buffer, nullptr);
    });
}

// Some file systems name an open file apart from opening it, and a link on the way may be
// pointed elsewhere in between: a path counts only when it leads to the file itself.
std::wstring final_path(HANDLE file) {
    std::wstring path = plain_path(query_path([&](wchar_t* buffer, DWORD capacity) {
        return GetFinalPathNameByHandleW(file, buffer, capacity,
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }));
    if (path.empty()) return path;
    const Handle found(CreateFileW(path.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    if (!found) return {};
    if (same_file(found.get(), file)) return path;
    SetLastError(ERROR_FILE_INVALID);
    return {};
}

// Without the prefix a path is parsed again, and a name that ends in a dot or a blank, or that
// names a device, would then lead elsewhere: such a path keeps its prefix.
std::wstring plain_path(std::wstring path) {
    std::wstring plain;
    if (path.starts_with(kVerbatimUncPrefix)) {
        plain.assign(kUncPrefix).append(path, kVerbatimUncPrefix.size());
    } else if (path.starts_with(kVerbatimPrefix)) {
        plain.assign(path, kVerbatimPrefix.size());
    } else {
        return path;
    }
    return plain.size() < MAX_PATH && full_path(plain.c_str()) == plain ? plain : path;
}

STARTUPINFOW default_startup() noexcept {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return startup;
}

// A program that inherits whatever is inheritable at the moment would also get the handles that
// other threads, or other parts of the client, have made inheritable meanwhile.
Handle start_process(const std::wstring& path, STARTUPINFOW startup) {
    const std::vector<HANDLE> handles = standard_handles(startup);
    if ((startup.dwFlags & STARTF_USESTDHANDLES) == 0 || handles.empty()) {
        return create_process(path, startup, /*inherit_handles=*/false, 0);
    }
    const inherited_handles inherited(handles);
    if (!inherited.get()) return {};
    STARTUPINFOEXW extended{startup, inherited.get()};
    extended.StartupInfo.cb = sizeof extended;
    return create_process(path, extended.StartupInfo, /*inherit_handles=*/true,
                          EXTENDED_STARTUPINFO_PRESENT);
}

}  // namespace win32
