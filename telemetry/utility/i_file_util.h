#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/utility/crypt_api_wrapper.h"

namespace NorvanUtility {

enum class AccessLevel { kAll, kRead, kWrite, kExecute };

/// Whole files, directories and shortcuts. A text that cannot be had is empty.
///
/// With `as_user` an operation runs under the identity of the shell's user, and fails without
/// touching the file if it cannot.
class IFileUtil {
public:
    virtual ~IFileUtil() = default;

    /// 32 lower-case hexadecimal digits. `error` takes the system's error, or 0.
    virtual std::wstring ComputeFileMd5(ICryptApiWrapper& crypt, const std::wstring& path,
                                        DWORD& error) = 0;

    /// The file after `crypt.ConvertBlock`. Throws `std::range_error` if that is not UTF-8.
    virtual std::wstring ReadDecodedFile(ICryptApiWrapper& crypt, const std::wstring& path,
                                         DWORD& error) = 0;

    /// printf, where "%s" takes a wide text.
    virtual std::wstring Format(const wchar_t* format, ...) = 0;

    virtual std::wstring GetFileVersion(const wchar_t* path) = 0;
    virtual std::wstring GetProcessFileVersion() = 0;

    /// What follows the last backslash of a path that exists.
    virtual std::wstring GetFileName(const std::wstring& path) = 0;
    /// With its closing backslash.
    virtual std::wstring GetProcessDirectory() = 0;

    /// Sets the inheritable entry for Everyone, and keeps the rest of the access list.
    virtual void GrantEveryoneAccess(const std::wstring& path, AccessLevel level) = 0;

    /// False for an empty file too.
    virtual bool ReadFileText(const std::wstring& path, std::string& text, bool as_user) = 0;
    /// Reads at most `size` bytes, and adds no terminator.
    virtual bool ReadFileToBuffer(const wchar_t* path, void* buffer, DWORD size, bool as_user) = 0;
    virtual bool WriteFileText(const std::wstring& path, const std::string& text, bool as_user) = 0;
    /// UTF-16 without a byte-order mark or a terminator.
    virtual bool WriteWideText(const wchar_t* path, const wchar_t* text, bool as_user) = 0;

    /// Deletes a file or a folder, into the recycle bin unless `permanent`.
    virtual bool DeleteWithShell(const wchar_t* path, bool& existed, bool permanent,
                                 bool as_user) = 0;

    /// Deletes the directory's files, whatever their age, and does the same in each subdirectory
    /// that was last accessed longer ago than the limit. Links to directories are left alone.
    /// A directory that ends up empty is removed, but for the first one that the process cleaned.
    ///
    /// 0 when `directory` was removed, ERROR_UNABLE_TO_CLEAN when one of its files could not be
    /// deleted, and E_FAIL in every other case, even if all that should go went.
    virtual HRESULT DeleteOlderThan(const std::wstring& directory, int days, int hours, int minutes,
                                    int seconds) = 0;

    /// Whatever exists at `link` is kept, and counts as success.
    virtual bool CreateShortcut(const std::wstring& target, const std::wstring& link,
                                const std::wstring& description, const std::wstring& icon) = 0;

    /// The names of the subdirectories, without their paths.
    virtual std::vector<std::wstring> EnumerateDirectories(const std::wstring& directory) = 0;

    /// Local time, as in "31-12-1999 23:59:59".
    virtual std::wstring FormatTime(std::int64_t unix_time) = 0;
    virtual std::wstring ExtractBetween(const std::wstring& text, const std::wstring& start,
                                        const std::wstring& end) = 0;
    /// 0 for null.
    virtual std::int64_t FileTimeToUnixTime(const FILETIME* time) = 0;

    virtual bool PathExists(const std::wstring& path) = 0;
    /// False for a directory that exists.
    virtual bool MakeDirectory(const std::wstring& path) = 0;
};

}  // namespace NorvanUtility
