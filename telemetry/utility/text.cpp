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
