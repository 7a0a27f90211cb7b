#pragma once

#include <string>
#include <utility>

#include "driver/win32/handle.h"

/// Every program that the driver starts, and the audio listener, must be signed under this name.
inline constexpr wchar_t kRequiredSigner[] = L"Norvan Systems, Inc";

/// Whether the Authenticode signature of the open file verifies and its signer's name contains the
/// text. `path` is the file's own path, for the policy's messages.
bool verify_file_signer(HANDLE file, const wchar_t* path, const wchar_t* required_signer) noexcept;

namespace win32 {

/// A file that was opened once and then checked. While this lives nobody can write, rename or
/// delete it, nor rename a folder above it. Its path is the one the open found, with no link on
/// the way that could be pointed elsewhere: what is started or loaded from it is the file checked.
class checked_file {
public:
    checked_file() = default;

    /// Empty when the file at the full path cannot be opened so, its own path cannot be had, or its
    /// signer is not the one required; the last error says why, where there is one.
    static checked_file open(const std::wstring& path, const wchar_t* required_signer);

    explicit operator bool() const noexcept { return static_cast<bool>(file_); }
    /// The file's own path (`win32::final_path`), which may differ from the one it was opened by.
    const std::wstring& path() const noexcept { return path_; }

private:
    checked_file(std::wstring path, Handle file) : path_(std::move(path)), file_(std::move(file)) {}

    std::wstring path_;
    Handle file_;
};

}  // namespace win32
