#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

namespace logger {

enum class level : std::int32_t { trace, debug, info, warning, error };

const char* level_name(level value) noexcept;

class ILoggerSink {
public:
    virtual ~ILoggerSink() = default;

    virtual void log(level value, const std::string& logger_name, const std::string& tag,
                     const std::string& format, std::va_list arguments) = 0;
    virtual std::string get_text() { return {}; }
};

/// Formats a message, and leaves it to `write` where the line goes.
class LoggerSinkBase : public ILoggerSink {
public:
    void log(level value, const std::string& logger_name, const std::string& tag,
             const std::string& format, std::va_list arguments) override;

protected:
    using time_point = std::chrono::system_clock::time_point;

    virtual void write(level value, const std::string& prefix, const std::string& tag,
                       const std::string& message, time_point time) = 0;
    virtual std::string thread_id_text();
};

class DebugViewSink final : public LoggerSinkBase {
    void write(level value, const std::string& prefix, const std::string& tag,
               const std::string& message, time_point time) override;
};

class NullLoggerSink final : public LoggerSinkBase {
public:
    void log(level, const std::string&, const std::string&, const std::string&,
             std::va_list) override {}

private:
    void write(level, const std::string&, const std::string&, const std::string&,
               time_point) override {}
};

std::unique_ptr<ILoggerSink> make_debug_view_sink();
std::unique_ptr<ILoggerSink> make_null_sink();

}  // namespace logger
