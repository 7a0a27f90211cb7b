#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/logging/logger.h"

namespace test {

/// While it lives, `lines` gets what the process-wide logger writes, as "tag: message".
class LogCapture {
public:
    LogCapture() { logger::global_logger.set_sink(std::make_unique<Sink>(lines)); }
    ~LogCapture() { logger::global_logger.set_sink(logger::make_null_sink()); }

    std::vector<std::string> lines;

private:
    class Sink : public logger::LoggerSinkBase {
    public:
        explicit Sink(std::vector<std::string>& target) : target_(target) {}

    private:
        void write(logger::level, const std::string&, const std::string& tag,
                   const std::string& message, time_point) override {
            target_.push_back(tag + ": " + message);
        }

        std::vector<std::string>& target_;
    };
};

}  // namespace test
