#include "telemetry/analytics/zem_sink.h"

#include <any>
#include <cstdlib>
#include <ctime>

#include "telemetry/analytics/nrv_analytics.h"

namespace Telemetry::ZEM {
namespace {

/// Seeded by the second, so that the events of one moment are kept or dropped together.
bool IsSampledOut(std::uint32_t sample_rate) {
    if (sample_rate <= 1) return false;
    std::srand(static_cast<unsigned>(_time64(nullptr)));
    return std::rand() % sample_rate != 0;
}

NrvAnalyticsConfig ToRecord(const Configuration& from) {
    NrvAnalyticsConfig record;
    record.texts = {from.application_id.c_str(),   from.platform.c_str(),
                    from.device_id.c_str(),        from.access_key.c_str(),
                    from.discovery_file.c_str(),   from.endpoint.c_str(),
                    from.application_name.c_str(), from.product_version.c_str()};
    record.word_a = 1;
    return record;
}

}  // namespace

bool Sink::send_event(const Event& event, const std::vector<Property>& properties,
                      bool force) const {
    const auto entry = event.options.find(name());
    const auto* const options =
        entry == event.options.end() ? nullptr : std::any_cast<Metadata>(&entry->second);
    if (!options) return false;
    if (IsSampledOut(options->sample_rate)) return true;

    PropertyList list;
    try {
        list = build_properties(properties);
    } catch (const MissingRequiredPropertyException&) {
        return false;
    }
    const NrvAnalyticsEvent record{event.name.c_str(), options->mode == 0, list.pairs.data(),
                                   list.pairs.count()};

    NrvAnalytics* const bridge = NrvAnalytics::getInstance(ToRecord(configuration_));
    bridge->LoadAnalyticsLibrary({});  // Without the library, logging answers 0.
    return (force ? bridge->ForceLogEvent(&record)
                  : bridge->LogEventWithPropertiesV2(&record, event.flags == 0, 1)) != 0;
}

PropertyList Sink::build_properties(const std::vector<Property>& properties) {
    PropertyList list;
    for (const Property& property : properties) {
        std::string text = property_value_to_string(property.value);
        if (property.name == "label") {
            list.label = std::move(text);
        } else if (!text.empty()) {
            if (auto pair = make_c_pair(property.name, text)) list.pairs.Append(std::move(*pair));
        } else if (property.required == Property::kRequired) {
            throw MissingRequiredPropertyException(property.name);
        }
    }
    return list;
}

}  // namespace Telemetry::ZEM
