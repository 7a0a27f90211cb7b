#pragma once

#include <memory>
#include <string>

#include "driver/logging/format.h"
#include "driver/logging/sinks.h"

namespace logger {

/// A printf-style log with one sink. It takes no lock: any thread may log, but the sink and the
/// name must be set before one does.
class Logger {
public:
    Logger(std::string name, level threshold);
    Logger(std::unique_ptr<ILoggerSink> sink, std::string name, level threshold);

    /// Throws `std::invalid_argument` for a null sink, and keeps the old one.
    void set_sink(std::unique_ptr<ILoggerSink> sink);
    void set_name(std::string name);

    LUMORA_PRINTF(3, 4) void trace(const char* tag, const char* format, ...) const;
    LUMORA_PRINTF(3, 4) void info(const char* tag, const char* format, ...) const;
    LUMORA_PRINTF(3, 4) void error(const char* tag, const char* format, ...) const;

private:
    void log(level value, const char* tag, const char* format, std::va_list arguments) const;

    std::unique_ptr<ILoggerSink> sink_;
    level threshold_;
    std::string name_;
};

/// Discards everything until `configure_plugin_deployment_logger` gives it a sink. It is built
/// before the module's other globals and destroyed after them.
extern Logger global_logger;

void configure_plugin_deployment_logger(std::unique_ptr<ILoggerSink> sink);

}  // namespace logger
