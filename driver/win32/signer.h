#pragma once

/// Every program that the driver starts, and the audio listener, must be signed under this name.
inline constexpr wchar_t kRequiredSigner[] = L"Norvan Systems, Inc";

/// Whether the file's Authenticode signature verifies and its signer's name contains the text.
bool verify_file_signer(const wchar_t* path, const wchar_t* required_signer) noexcept;
