#include "driver/logging/format.h"

#include <cstdio>

namespace logger {

std::optional<std::string> format_text(const char* format, std::va_list arguments) {
    std::va_list counted;
    va_copy(counted, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, counted);
    va_end(counted);
    if (length < 0) return std::nullopt;

    std::string text(static_cast<std::size_t>(length), '\0');
    if (std::vsnprintf(text.data(), text.size() + 1, format, arguments) != length) {
        return std::nullopt;
    }
    return text;
}

}  // namespace logger
