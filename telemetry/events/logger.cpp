#include "telemetry/events/logger.h"

namespace Telemetry {
namespace {

struct Verdict {
    bool log;
    bool list_properties;
};

struct Judge {
    Verdict operator()(Logger::NoEvents) const { return {false, false}; }
    Verdict operator()(const Logger::OneCategory& filter) const {
        return {event.category == filter.category, filter.list_properties};
    }
    Verdict operator()(const Logger::OneEvent& filter) const {
        return {event.category == filter.category && event.name == filter.name,
                filter.list_properties};
    }
    Verdict operator()(Logger::AllEvents filter) const { return {true, filter.list_properties}; }

    const Event& event;
};

Verdict Apply(const Logger::Filter& filter, const Event& event) {
    return is_tracer_event(event) ? Verdict{true, true} : std::visit(Judge{event}, filter);
}

}  // namespace

bool Logger::should_log(const Event& event) const {
    return Apply(filter_, event).log;
}

void Logger::log_handled(const Event& event, std::string_view handler,
                         const PropertyTexts& properties) {
    const Verdict verdict = Apply(filter_, event);
    if (!verdict.log) return;

    std::string line =
        "Telemetry event " + event.category + "/" + event.name + " has been handled by ";
    line += handler;
    if (verdict.list_properties && !properties.empty()) {
        line += ':';
        for (const auto& [key, value] : properties) {
            line.append("\n\t").append(key).append(": ").append(value);
        }
    }
    trace(line);
}

std::shared_ptr<Logger> make_null_logger() {
    return std::make_shared<NullLogger>();
}

}  // namespace Telemetry
