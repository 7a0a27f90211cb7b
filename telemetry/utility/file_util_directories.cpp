// The operations of FileUtil on directories.

#include <ctime>
#include <string_view>

#include "telemetry/utility/debug_trace.h"
#include "telemetry/utility/file_util.h"

namespace NorvanUtility {
namespace {

struct FindCloser {
    void operator()(HANDLE search) const noexcept { FindClose(search); }
};

/// Calls `visit(entry, path)` for all but "." and "..". False when the walk could not begin.
/// Either way, the last error says what ended it.
template <class Visit>
bool Walk(const std::wstring& directory, Visit visit) {
    const std::wstring prefix = directory + L'\\';
    const std::wstring pattern = prefix + L'*';
    WIN32_FIND_DATAW entry{};
    const win32::unique_resource<HANDLE, FindCloser> search(
        FindFirstFileW(pattern.c_str(), &entry));
    if (!search) return false;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") visit(entry, prefix + entry.cFileName);
    } while (FindNextFileW(search.get(), &entry));
    return true;
}

}  // namespace

HRESULT FileUtil::DeleteOlderThan(const std::wstring& directory, int days, int hours, int minutes,
                                  int seconds) {
    if (directory.empty() || !PathFileExistsW(directory.c_str())) return E_FAIL;
    static const std::wstring root = directory;
    // What lies behind a junction or a link is not part of this tree.
    if (GetFileAttributesW(directory.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) return E_FAIL;

    const std::int64_t limit = ((std::int64_t{days} * 24 + hours) * 60 + minutes) * 60 + seconds;
    HRESULT result = E_FAIL;
    const bool walked =
        Walk(directory, [&](const WIN32_FIND_DATAW& entry, const std::wstring& path) {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                if (!DeleteFileW(path.c_str())) result = ERROR_UNABLE_TO_CLEAN;
                return;
            }
            if (_time64(nullptr) - FileUtil::FileTimeToUnixTime(&entry.ftLastAccessTime) > limit) {
                DeleteOlderThan(path, days, hours, minutes, seconds);
            }
        });
    return walked && directory != root && RemoveDirectoryW(directory.c_str()) ? S_OK : result;
}

std::vector<std::wstring> FileUtil::EnumerateDirectories(const std::wstring& directory) {
    const char* const function = __func__;
    std::vector<std::wstring> names;
    const bool walked =
        Walk(directory, [&](const WIN32_FIND_DATAW& entry, const std::wstring& path) {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
            debug_trace(function, __LINE__, L"Found directory: %s\n", path.c_str());
            names.emplace_back(entry.cFileName);
        });
    const DWORD error = GetLastError();
    if (!walked) {
        debug_trace(function, __LINE__, L"FindFirstFile failed Error: %d\n", error);
    } else if (error != ERROR_NO_MORE_FILES) {
        debug_trace(function, __LINE__, L"FindNextFile failed Error: %d\n", error);
    }
    return names;
}

bool FileUtil::PathExists(const std::wstring& path) {
    return PathFileExistsW(path.c_str());
}

bool FileUtil::MakeDirectory(const std::wstring& path) {
    return CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace NorvanUtility
