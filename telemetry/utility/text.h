#pragma once

#include <cstdint>
#include <span>
#include <string>

std::wstring trim_whitespace(const std::wstring& text);

std::string to_utf8(const std::wstring& text);

/// Two lower-case digits for each byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

/// The low byte of each UTF-16 unit. This is no conversion, but stored identifiers rest on it.
std::string low_bytes(const std::wstring& text);
