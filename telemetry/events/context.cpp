#include "telemetry/events/context.h"

#include <algorithm>
#include <utility>

namespace Telemetry {
namespace {

struct KindIsSupported {
    bool operator()(PlainKind) const { return true; }
    bool operator()(const BasicKind& kind) const { return std::visit(*this, kind); }
    template <std::int32_t Code>
    bool operator()(const CodedKind<Code>&) const {
        return types.contains(Code);
    }

    const EventTypes& types;
};

}  // namespace

Context::Context(std::string name, std::shared_ptr<Sink> sink, std::shared_ptr<Logger> logger)
    : name_(std::move(name)), logger_(std::move(logger)), sink_(std::move(sink)) {}

void Context::SetDefaultProperties(std::vector<Property> properties) {
    const std::scoped_lock lock(mutex_);
    default_properties_.swap(properties);
}

bool Context::Send(const Event& event, const std::vector<Property>& properties) {
    const auto merged = merge_with_defaults(properties);
    // Only a warning: the sink has the last word on what it takes.
    if (!sink_supports(event, merged)) {
        logger_->error("Sink " + sink_->name() + " does not support " + name_ + "/" + event.name);
    }
    return send_to_sink(event, merged);
}

std::vector<Property> Context::merge_with_defaults(const std::vector<Property>& properties) const {
    std::unique_lock lock(mutex_);
    auto merged = default_properties_;
    lock.unlock();

    for (const Property& property : properties) {
        const auto same_name = std::ranges::find(merged, property.name, &Property::name);
        if (same_name == merged.end()) {
            merged.push_back(property);
        } else {
            *same_name = property;
        }
    }
    return merged;
}

bool Context::sink_supports(const Event& event, const std::vector<Property>& properties) const {
    const EventTypes types = sink_->supported_event_types();
    const bool any_required = std::ranges::any_of(properties, [](const Property& property) {
        return property.required != Property::kOptional;
    });
    return std::visit(KindIsSupported{types}, event.kind) &&
           (!any_required || types.contains(kRequiredPropertiesType));
}

bool Context::send_to_sink(const Event& event, const std::vector<Property>& properties) {
    logger_->log_handled(event, "Telemetry::Context", {});
    const bool sent = sink_->send(event, properties);
    if (!sent) logger_->error("Could not send telemetry event to sink");
    return sent;
}

}  // namespace Telemetry
