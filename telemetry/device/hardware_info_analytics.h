#pragma once

#include <cstdint>
#include <string>

namespace webrtcapi::analytics {

class AnalyticsBase {
public:
    virtual ~AnalyticsBase() = default;

    std::uint32_t event_type() const noexcept { return event_type_; }

protected:
    explicit AnalyticsBase(std::uint32_t event_type) noexcept : event_type_(event_type) {}

private:
    std::uint32_t event_type_;
};

class FeatureAnalyticsBase : public AnalyticsBase {
public:
    std::uint32_t feature_id() const noexcept { return feature_id_; }

protected:
    explicit FeatureAnalyticsBase(std::uint32_t feature_id) noexcept
        : AnalyticsBase(feature_event_type), feature_id_(feature_id) {}

private:
    static constexpr std::uint32_t feature_event_type = 5;

    std::uint32_t feature_id_;
};

/// The event to fill and submit whenever the hardware is described to the host. The driver has no
/// collector for feature events, so by design it keeps nothing and sends nothing.
class HardwareInfoFeatureAnalytics final : public FeatureAnalyticsBase {
public:
    HardwareInfoFeatureAnalytics() noexcept : FeatureAnalyticsBase(hardware_info_feature) {}

    void set_cpu_model(const std::string& /*model*/) noexcept {}
    void set_processor_count(std::uint32_t /*count*/) noexcept {}
    void add_gpu(const std::string& /*name*/, const std::string& /*driver*/) noexcept {}
    void set_total_memory(std::uint64_t /*bytes*/) noexcept {}
    void submit() noexcept {}

private:
    static constexpr std::uint32_t hardware_info_feature = 29;
};

}  // namespace webrtcapi::analytics
