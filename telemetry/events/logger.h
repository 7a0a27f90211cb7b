#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "telemetry/events/event.h"

namespace Telemetry {

/// Takes the diagnostics of the telemetry code itself.
class Logger {
public:
    struct NoEvents {};
    struct OneCategory {
        std::string category;
        bool list_properties = false;
    };
    struct OneEvent {
        std::string category;
        std::string name;
        bool list_properties = false;
    };
    struct AllEvents {
        bool list_properties = false;
    };
    /// Which events `log_handled` writes a line for. The tracer event passes every filter.
    using Filter = std::variant<NoEvents, OneCategory, OneEvent, AllEvents>;

    using PropertyTexts = std::vector<std::pair<std::string, std::string>>;

    Logger() = default;
    explicit Logger(Filter filter) : filter_(std::move(filter)) {}

    virtual void error(std::string_view text) = 0;
    virtual void trace(std::string_view text) = 0;
    virtual ~Logger() = default;

    bool should_log(const Event& event) const;
    void log_handled(const Event& event, std::string_view handler, const PropertyTexts& properties);

private:
    Filter filter_;
};

class NullLogger final : public Logger {
public:
    void error(std::string_view) override {}
    void trace(std::string_view) override {}
};

std::shared_ptr<Logger> make_null_logger();

}  // namespace Telemetry
