#pragma once

#include <string>

std::wstring trim_whitespace(const std::wstring& text);

std::string to_utf8(const std::wstring& text);
