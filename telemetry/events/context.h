#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/events/logger.h"
#include "telemetry/events/sink.h"

namespace Telemetry {

/// Sends events to one sink, on the caller's thread. Threads may share it if they may share its
/// sink and its logger.
class Context {
public:
    Context(std::string name, std::shared_ptr<Sink> sink, std::shared_ptr<Logger> logger);

    /// These go with every later event, unless it brings a property of the same name.
    void SetDefaultProperties(std::vector<Property> properties);

    /// The sink's answer. Whatever the sink throws passes to the caller.
    bool Send(const Event& event, const std::vector<Property>& properties);

private:
    std::vector<Property> merge_with_defaults(const std::vector<Property>& properties) const;
    bool sink_supports(const Event& event, const std::vector<Property>& properties) const;
    bool send_to_sink(const Event& event, const std::vector<Property>& properties);

    const std::string name_;
    std::vector<Property> default_properties_;
    mutable std::mutex mutex_;  // Guards default_properties_.
    const std::shared_ptr<Logger> logger_;
    const std::shared_ptr<Sink> sink_;
};

}  // namespace Telemetry
