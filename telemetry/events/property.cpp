#include "telemetry/events/property.h"

namespace Telemetry {
namespace {

struct Renderer {
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const std::function<std::string()>& function) const {
        return function();
    }
    std::string operator()(const Sample& sample) const {
        return sample.aggregator() ? sample.aggregator()->value() : std::string();
    }
};

}  // namespace

std::string property_value_to_string(const PropertyValue& value) {
    return std::visit(Renderer{}, value);
}

}  // namespace Telemetry
