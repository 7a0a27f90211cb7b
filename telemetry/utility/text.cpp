#include "telemetry/utility/text.h"

#include <cwctype>
#include <string_view>

#include "driver/win32/text.h"

std::wstring trim_whitespace(const std::wstring& text) {
    std::wstring_view rest = text;
    while (!rest.empty() && std::iswspace(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && std::iswspace(rest.back())) rest.remove_suffix(1);
    return std::wstring(rest);
}

std::string to_utf8(const std::wstring& text) {
    return win32::narrow(text);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) hex += {digits[byte >> 4], digits[byte & 0xF]};
    return hex;
}

std::string low_bytes(const std::wstring& text) {
    std::string bytes;
    for (const wchar_t unit : text) bytes += static_cast<char>(unit & 0xFF);
    return bytes;
}
