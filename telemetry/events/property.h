#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "telemetry/events/sample.h"

namespace Telemetry {

/// A function or a sample is turned into text each time that an event is delivered, not before.
using PropertyValue = std::variant<std::string, std::function<std::string()>, Sample>;

struct Property {
    static constexpr std::uint32_t kOptional = 0;
    /// A sink may refuse the whole event when such a property has no text.
    static constexpr std::uint32_t kRequired = 1;

    std::string name;
    PropertyValue value;
    std::uint32_t required = kOptional;
};

/// A sample that has no aggregator yet gives the empty text. An empty function throws.
std::string property_value_to_string(const PropertyValue& value);

}  // namespace Telemetry
