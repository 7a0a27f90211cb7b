#pragma once

#include <memory>
#include <span>

#include "telemetry/utility/file_api_wrapper.h"
#include "telemetry/utility/forwarded_resource.h"
#include "telemetry/utility/i_env_checker.h"
#include "telemetry/utility/i_file_util.h"

namespace NorvanUtility {

class FileUtil : public IFileUtil {
public:
    explicit FileUtil(
        std::unique_ptr<INrvFileApiWrapper> file_api = std::make_unique<NrvFileApiWrapper>(),
        EnvCheckerFactory make_checker = MakeEnvChecker);

    std::wstring ComputeFileMd5(ICryptApiWrapper& crypt, const std::wstring& path,
                                DWORD& error) override;
    std::wstring ReadDecodedFile(ICryptApiWrapper& crypt, const std::wstring& path,
                                 DWORD& error) override;
    std::wstring Format(const wchar_t* format, ...) override;
    std::wstring GetFileVersion(const wchar_t* path) override;
    std::wstring GetProcessFileVersion() override;
    std::wstring GetFileName(const std::wstring& path) override;
    std::wstring GetProcessDirectory() override;
    void GrantEveryoneAccess(const std::wstring& path, AccessLevel level) override;
    bool ReadFileText(const std::wstring& path, std::string& text, bool as_user) override;
    bool ReadFileToBuffer(const wchar_t* path, void* buffer, DWORD size, bool as_user) override;
    bool WriteFileText(const std::wstring& path, const std::string& text, bool as_user) override;
    bool WriteWideText(const wchar_t* path, const wchar_t* text, bool as_user) override;
    bool DeleteWithShell(const wchar_t* path, bool& existed, bool permanent, bool as_user) override;
    HRESULT DeleteOlderThan(const std::wstring& directory, int days, int hours, int minutes,
                            int seconds) override;
    bool CreateShortcut(const std::wstring& target, const std::wstring& link,
                        const std::wstring& description, const std::wstring& icon) override;
    std::vector<std::wstring> EnumerateDirectories(const std::wstring& directory) override;
    std::wstring FormatTime(std::int64_t unix_time) override;
    std::wstring ExtractBetween(const std::wstring& text, const std::wstring& start,
                                const std::wstring& end) override;
    std::int64_t FileTimeToUnixTime(const FILETIME* time) override;
    bool PathExists(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;

private:
    template <class Work>
    bool RunAs(bool as_user, Work work);

    std::wstring ProcessPath();
    DWORD LastFailure();
    ForwardedHandle OpenToRead(const wchar_t* path);
    ForwardedHandle OpenExisting(const std::wstring& path, DWORD& error);
    DWORD HashContents(ICryptApiWrapper& crypt, HCRYPTHASH hash, HANDLE file);
    DWORD ReadContents(HANDLE file, std::string& contents);
    bool WriteContents(const wchar_t* path, std::span<const std::byte> contents, bool as_user);

    std::unique_ptr<INrvFileApiWrapper> file_api_;
    std::unique_ptr<INrvSecurityTokenApiWrapper> token_api_ =
        std::make_unique<NrvSecurityTokenApiWrapper>();
    EnvCheckerFactory make_checker_;
};

}  // namespace NorvanUtility
