#include "driver/win32/text.h"

namespace win32 {
namespace {

/// Calls `convert(buffer, capacity)` once for the length and once for the text.
template <class Text, class Convert>
Text measure_and_convert(Convert convert) {
    Text result(convert(nullptr, 0), {});
    if (!result.empty()) result.resize(convert(result.data(), static_cast<int>(result.size())));
    return result;
}

}  // namespace

std::string narrow(std::wstring_view text, UINT code_page) {
    return measure_and_convert<std::string>([&](char* buffer, int capacity) {
        return WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), buffer,
                                   capacity, nullptr, nullptr);
    });
}

std::wstring widen(std::string_view text, UINT code_page) {
    return measure_and_convert<std::wstring>([&](wchar_t* buffer, int capacity) {
        return MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), buffer,
                                   capacity);
    });
}

}  // namespace win32
