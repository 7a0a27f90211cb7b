#include "driver/logging/ods_log.h"

#include <array>
#include <cstdio>
#include <new>

#include "driver/logging/output.h"

bool ODSLogEnabled = false;
bool ODSLogToStdout = false;

namespace {

std::optional<std::string> FormatLine(const char* format, std::va_list arguments) noexcept try {
    std::array<char, sizeof "[ffffffff.ffffffff] "> prefix{};
    std::snprintf(prefix.data(), prefix.size(), "[%04x.%04x] ", logger::output::process_id(),
                  logger::output::thread_id());
    auto line = logger::format_text(format, arguments);
    if (line) line->insert(0, prefix.data());
    return line;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

}  // namespace

void ODSLog(const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    const auto line = FormatLine(format, arguments);
    va_end(arguments);

    logger::output::write_to_debugger(line ? line->c_str()
                                           : "ODSLog(): can't format output string.\n");
    if (line && ODSLogToStdout) std::puts(line->c_str());
}
