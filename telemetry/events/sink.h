#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "telemetry/events/event.h"
#include "telemetry/events/property.h"

namespace Telemetry {

/// The codes of event kinds, and of other things that an event can ask of a sink.
using EventTypes = std::unordered_set<std::int32_t>;

inline constexpr std::int32_t kRequiredPropertiesType = 6;

/// Delivers events somewhere.
class Sink {
public:
    virtual ~Sink() = default;

    /// True also for an event that the sink's own sampling drops.
    virtual bool send(const Event& event, const std::vector<Property>& properties) = 0;

    /// Also the key of the sink's entry in `Event::options`.
    virtual std::string name() const = 0;

    virtual EventTypes supported_event_types() const { return {}; }
};

}  // namespace Telemetry
