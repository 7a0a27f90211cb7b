#pragma once

#include <cstdint>

namespace NorvanUtility {

/// printf to the debugger, cut off after 259 characters. `function` and `line` mark the call in
/// the source and are not printed. "%s" takes a text as wide as the format.
void debug_trace(const char* function, std::uint32_t line, const wchar_t* format, ...) noexcept;
void debug_trace_a(const char* function, std::uint32_t line, const char* format, ...) noexcept;

}  // namespace NorvanUtility
