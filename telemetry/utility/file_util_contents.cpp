// The operations of FileUtil that read, write or delete one file.

#include <algorithm>
#include <array>
#include <cwchar>
#include <stdexcept>
#include <string_view>

#include "driver/logging/contain.h"
#include "driver/win32/process.h"
#include "driver/win32/text.h"
#include "telemetry/utility/file_util.h"
#include "telemetry/utility/impersonation.h"

namespace NorvanUtility {
namespace {

/// Owns a hash and its provider.
class Md5Hash {
public:
    explicit Md5Hash(ICryptApiWrapper& crypt) noexcept : crypt_(crypt) {}
    ~Md5Hash() {
        if (has_hash_) crypt_.CryptDestroyHash(hash_);
        if (has_provider_) crypt_.CryptReleaseContext(provider_, 0);
    }
    Md5Hash(const Md5Hash&) = delete;
    Md5Hash& operator=(const Md5Hash&) = delete;

    bool Create() {
        has_provider_ = crypt_.CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_FULL,
                                                    CRYPT_VERIFYCONTEXT);
        has_hash_ = has_provider_ && crypt_.CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash_);
        return has_hash_;
    }

    HCRYPTHASH get() const noexcept { return hash_; }

private:
    ICryptApiWrapper& crypt_;
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
    bool has_provider_ = false;
    bool has_hash_ = false;
};

std::wstring DecodeUtf8(std::string_view bytes) {
    if (!bytes.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) == 0) {
        throw std::range_error("the decoded file is not UTF-8");
    }
    return win32::widen(bytes);
}

/// False when a 32-bit process has no room for that much.
bool TryResize(std::string& bytes, std::uint64_t size) noexcept {
    return size <= bytes.max_size() &&
           Contain([&] { bytes.resize(static_cast<std::size_t>(size)); });
}

}  // namespace

template <class Work>
bool FileUtil::RunAs(bool as_user, Work work) {
    if (!as_user) return work();
    const Handle token = make_checker_()->GetExplorerToken();
    const Impersonation user(token.get());
    return user && work();
}

/// The error of the call that just failed. Never 0, which would tell of success.
DWORD FileUtil::LastFailure() {
    const DWORD error = token_api_->GetLastError();
    return error == ERROR_SUCCESS ? ERROR_FUNCTION_FAILED : error;
}

ForwardedHandle FileUtil::OpenToRead(const wchar_t* path) {
    return OwnHandle(*token_api_,
                     file_api_->CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

ForwardedHandle FileUtil::OpenExisting(const std::wstring& path, DWORD& error) {
    auto file =
        file_api_->PathFileExistsW(path.c_str()) ? OpenToRead(path.c_str()) : ForwardedHandle();
    error = file ? ERROR_SUCCESS : LastFailure();
    return file;
}

DWORD FileUtil::HashContents(ICryptApiWrapper& crypt, HCRYPTHASH hash, HANDLE file) {
    std::array<BYTE, 1024> block{};
    DWORD size = 0;
    while (file_api_->ReadFile(file, block.data(), block.size(), &size, nullptr)) {
        if (size == 0) return ERROR_SUCCESS;
        if (!crypt.CryptHashData(hash, block.data(), size, 0)) break;
    }
    return LastFailure();
}

std::wstring FileUtil::ComputeFileMd5(ICryptApiWrapper& crypt, const std::wstring& path,
                                      DWORD& error) {
    const auto file = OpenExisting(path, error);
    if (!file) return {};

    Md5Hash hash(crypt);
    error = hash.Create() ? HashContents(crypt, hash.get(), file.get()) : LastFailure();
    if (error != ERROR_SUCCESS) return {};

    std::array<BYTE, 16> digest{};
    DWORD size = digest.size();
    if (!crypt.CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &size, 0)) {
        error = LastFailure();
        return {};
    }
    // Each pair of digits goes through Format, which a derived class may replace.
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    for (const BYTE byte : std::span(digest).first(std::min<std::size_t>(size, digest.size()))) {
        text += Format(L"%c%c", kDigits[byte >> 4], kDigits[byte & 0xF]);
    }
    return text;
}

/// Gives the system's error, and then leaves `contents` alone.
DWORD FileUtil::ReadContents(HANDLE file, std::string& contents) {
    LARGE_INTEGER size{};
    if (!file_api_->GetFileSizeEx(file, &size)) return LastFailure();

    std::string bytes;
    if (!TryResize(bytes, size.QuadPart)) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD read = 0;
    if (!file_api_->ReadFile(file, bytes.data(), bytes.size(), &read, nullptr)) {
        return LastFailure();
    }
    bytes.resize(read);
    contents = std::move(bytes);
    return ERROR_SUCCESS;
}

std::wstring FileUtil::ReadDecodedFile(ICryptApiWrapper& crypt, const std::wstring& path,
                                       DWORD& error) {
    std::string encoded;
    if (const auto file = OpenExisting(path, error)) error = ReadContents(file.get(), encoded);
    if (encoded.empty()) return {};

    std::string decoded;
    if (!TryResize(decoded, std::uint64_t{encoded.size()} * 2)) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return {};
    }
    DWORD size = decoded.size();
    if (!crypt.ConvertBlock(reinterpret_cast<const BYTE*>(encoded.data()), encoded.size(),
                            reinterpret_cast<BYTE*>(decoded.data()), &size, 0)) {
        error = LastFailure();
        return {};
    }
    return DecodeUtf8(std::string_view(decoded).substr(0, size));
}

bool FileUtil::ReadFileText(const std::wstring& path, std::string& text, bool as_user) {
    text.clear();
    return RunAs(as_user, [&] {
        const auto file = OpenToRead(path.c_str());
        return file && ReadContents(file.get(), text) == ERROR_SUCCESS && !text.empty();
    });
}

bool FileUtil::ReadFileToBuffer(const wchar_t* path, void* buffer, DWORD size, bool as_user) {
    return RunAs(as_user, [&] {
        const auto file = OpenToRead(path);
        DWORD read = 0;
        return file && file_api_->ReadFile(file.get(), buffer, size, &read, nullptr);
    });
}

bool FileUtil::WriteContents(const wchar_t* path, std::span<const std::byte> contents,
                             bool as_user) {
    return RunAs(as_user, [&] {
        const auto file =
            OwnHandle(*token_api_, file_api_->CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ,
                                                          nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        return file &&
               file_api_->WriteFile(file.get(), contents.data(), contents.size(), &written,
                                    nullptr) &&
               written == contents.size();
    });
}

bool FileUtil::WriteFileText(const std::wstring& path, const std::string& text, bool as_user) {
    return WriteContents(path.c_str(), std::as_bytes(std::span(text)), as_user);
}

bool FileUtil::WriteWideText(const wchar_t* path, const wchar_t* text, bool as_user) {
    return WriteContents(path, std::as_bytes(std::span(text, std::wcslen(text))), as_user);
}

bool FileUtil::DeleteWithShell(const wchar_t* path, bool& existed, bool permanent, bool as_user) {
    existed = file_api_->PathFileExistsW(path);
    if (!existed) return false;

    // The shell takes a list of paths, which a second null character ends. It would delete a
    // relative one for good, whatever the flags say.
    const std::wstring paths = win32::full_path(path) + L'\0';
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = paths.c_str();
    // The caller's thread may be the client's: no dialog, not even an error's, may hold it until
    // someone answers.
    operation.fFlags =
        FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | (permanent ? 0 : FOF_ALLOWUNDO);
    return RunAs(as_user, [&] {
        return file_api_->SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted;
    });
}

}  // namespace NorvanUtility
