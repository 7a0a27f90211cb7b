#pragma once

#include <cstdarg>
#include <optional>
#include <string>

/// Has the compiler check the arguments of a printf-like function. Positions count from 1, and
/// `this` is the first.
#ifdef __clang__
#define LUMORA_PRINTF(text, first) [[gnu::format(printf, text, first)]]
#else
#define LUMORA_PRINTF(text, first) [[gnu::format(gnu_printf, text, first)]]
#endif

namespace logger {

/// printf into a text of whatever length it takes. Nothing when the C library reports an error.
std::optional<std::string> format_text(const char* format, std::va_list arguments);

}  // namespace logger
