#include "driver/logging/logger.h"

#include <stdexcept>
#include <utility>

namespace logger {

[[gnu::init_priority(1000)]] Logger global_logger{"", level::info};

Logger::Logger(std::string name, level threshold)
    : Logger(make_null_sink(), std::move(name), threshold) {}

Logger::Logger(std::unique_ptr<ILoggerSink> sink, std::string name, level threshold)
    : threshold_(threshold), name_(std::move(name)) {
    set_sink(std::move(sink));
}

void Logger::set_sink(std::unique_ptr<ILoggerSink> sink) {
    if (!sink) throw std::invalid_argument("Attempt to set null logger sink");
    sink_ = std::move(sink);
}

void Logger::set_name(std::string name) {
    name_ = std::move(name);
}

void Logger::trace(const char* tag, const char* format, ...) const {
    std::va_list arguments;
    va_start(arguments, format);
    log(level::trace, tag, format, arguments);
    va_end(arguments);
}

void Logger::info(const char* tag, const char* format, ...) const {
    std::va_list arguments;
    va_start(arguments, format);
    log(level::info, tag, format, arguments);
    va_end(arguments);
}

void Logger::error(const char* tag, const char* format, ...) const {
    std::va_list arguments;
    va_start(arguments, format);
    log(level::error, tag, format, arguments);
    va_end(arguments);
}

void Logger::log(level value, const char* tag, const char* format, std::va_list arguments) const {
    if (value >= threshold_) sink_->log(value, name_, tag, format, arguments);
}

void configure_plugin_deployment_logger(std::unique_ptr<ILoggerSink> sink) {
    global_logger.set_sink(std::move(sink));
    global_logger.set_name("plugindeployment");
}

}  // namespace logger
