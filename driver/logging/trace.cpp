#include "driver/logging/trace.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "driver/logging/output.h"

namespace trace {

void start() noexcept {
    logger::output::register_trace_provider([](bool listening) { detail::listening = listening; });
}

void stop() noexcept {
    logger::output::unregister_trace_provider();
    detail::listening = false;
}

void write(severity level, const char* signature, const char* format, ...) noexcept {
    std::array<char, max_line_size> line{};
    const std::string_view name = qualified_name(signature).substr(0, line.size() / 2);
    char* rest = std::ranges::copy(name, line.data()).out;
    *rest++ = ':';
    *rest++ = ' ';

    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(rest, static_cast<std::size_t>(line.data() + line.size() - rest), format,
                   arguments);
    va_end(arguments);
    logger::output::write_trace_event(static_cast<std::uint8_t>(level), line.data());
}

}  // namespace trace
