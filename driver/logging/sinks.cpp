#include "driver/logging/sinks.h"

#include "driver/logging/format.h"
#include "driver/logging/output.h"

namespace logger {

const char* level_name(level value) noexcept {
    switch (value) {
    case level::trace:
        return "Trace";
    case level::debug:
        return "Debug";
    case level::info:
        return "Info";
    case level::warning:
        return "Warning";
    case level::error:
        return "Error";
    }
    return "Unknown";
}

void LoggerSinkBase::log(level value, const std::string& logger_name, const std::string& tag,
                         const std::string& format, std::va_list arguments) {
    const std::string message = format_text(format.c_str(), arguments).value_or("");
    write(value, logger_name + "[" + thread_id_text() + "]", tag,
          message.empty() ? format : message, std::chrono::system_clock::now());
}

std::string LoggerSinkBase::thread_id_text() {
    return std::to_string(output::thread_id());
}

void DebugViewSink::write(level value, const std::string& prefix, const std::string& tag,
                          const std::string& message, time_point) {
    const std::string line = prefix + "." + tag + " " + level_name(value) + ": " + message;
    output::write_to_debugger(line.c_str());
}

std::unique_ptr<ILoggerSink> make_debug_view_sink() {
    return std::make_unique<DebugViewSink>();
}

std::unique_ptr<ILoggerSink> make_null_sink() {
    return std::make_unique<NullLoggerSink>();
}

}  // namespace logger
