#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/analytics/configuration.h"
#include "telemetry/analytics/key_value_list.h"
#include "telemetry/events/sink.h"

namespace Telemetry::ZEM {

/// An event's options for this sink, which refuses an event that has none.
struct Metadata {
    std::uint32_t mode = 0;         ///< 0 sets the flag of the library's event record.
    std::uint32_t sample_rate = 0;  ///< About one event in this many is sent; 0 sends all.
};

struct PropertyList {
    KeyValueList pairs;
    std::string label;  ///< The property named "label", which is never among the pairs.
};

class MissingRequiredPropertyException : public std::exception {
public:
    explicit MissingRequiredPropertyException(std::string property)
        : message_("Missing required property: " + property), property_(std::move(property)) {}

    const char* what() const noexcept override { return message_.c_str(); }

    /// The name of the property that has no text.
    const std::string& property() const noexcept { return property_; }

private:
    std::string message_;
    std::string property_;
};

/// Hands events to the analytics library through the process's `NrvAnalytics`, so all sinks
/// together send one event at a time. That keeps the first complete configuration it is given.
class Sink final : public Telemetry::Sink {
public:
    explicit Sink(Configuration configuration) : configuration_(std::move(configuration)) {}

    bool send(const Event& event, const std::vector<Property>& properties) override {
        return send_event(event, properties, false);
    }
    std::string name() const override { return "ZEMSink"; }
    EventTypes supported_event_types() const override { return {kRequiredPropertiesType, 7, 8}; }

    /// With `force` the event goes to `NrvAnalytics::ForceLogEvent`. Sampling still comes first.
    bool send_event(const Event& event, const std::vector<Property>& properties, bool force) const;

    /// Leaves out what has no text; throws `MissingRequiredPropertyException` if that is required.
    static PropertyList build_properties(const std::vector<Property>& properties);

private:
    const Configuration configuration_;
};

}  // namespace Telemetry::ZEM
