#pragma once

#include <windows.h>

#include <string>
#include <string_view>

/// Conversions between UTF-16 and a code page. They convert the whole view, null characters
/// included, and give the empty text when the system refuses.
namespace win32 {

std::string narrow(std::wstring_view text, UINT code_page = CP_UTF8);
std::wstring widen(std::string_view text, UINT code_page = CP_UTF8);

}  // namespace win32
