#include "telemetry/utility/debug_trace.h"

#include <windows.h>

#include <array>
#include <cstdarg>
#include <cstdio>

namespace NorvanUtility {
namespace {

// The C runtime does not terminate what it cuts off, so it is never given the last character.
template <class Char>
using Message = std::array<Char, MAX_PATH>;

}  // namespace

void debug_trace(const char*, std::uint32_t, const wchar_t* format, ...) noexcept {
    Message<wchar_t> message{};
    std::va_list arguments;
    va_start(arguments, format);
    _vsnwprintf(message.data(), message.size() - 1, format, arguments);
    va_end(arguments);
    OutputDebugStringW(message.data());
}

void debug_trace_a(const char*, std::uint32_t, const char* format, ...) noexcept {
    Message<char> message{};
    std::va_list arguments;
    va_start(arguments, format);
    _vsnprintf(message.data(), message.size() - 1, format, arguments);
    va_end(arguments);
    OutputDebugStringA(message.data());
}

}  // namespace NorvanUtility
