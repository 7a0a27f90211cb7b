#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/win32/library.h"
#include "telemetry/analytics/i_nrv_analytics.h"
#include "telemetry/analytics/key_value_list.h"

/// Takes no lock: for one thread at a time.
class NrvAnalytics final : public INrvAnalytics {
public:
    /// The process's bridge, after `Configure`. Never null.
    static NrvAnalytics* getInstance(const NrvAnalyticsConfig& configuration);

    NrvAnalytics() = default;
    /// Leaves the library loaded, and with it all that it may still read: the process's bridge ends
    /// under the loader lock, where another module can be neither freed nor called.
    ~NrvAnalytics() override;
    NrvAnalytics(const NrvAnalytics&) = delete;
    NrvAnalytics& operator=(const NrvAnalytics&) = delete;

    /// Copies the texts and dimensions, and takes over the owned object. It does nothing when a
    /// required text is null, or after the first call that left no required text empty.
    void Configure(const NrvAnalyticsConfig& configuration);

    std::int32_t LogEvent(Word a, Word b, Word c, Word d) override;
    std::int32_t LogEventWithProperties(Word a, Word b, Word c, Word d, Word e, Word f,
                                        Word flag) override;
    std::int32_t LogEventWithPropertiesV2(const NrvAnalyticsEvent* event, std::uint32_t a,
                                          std::uint32_t b) override;
    std::int32_t LogEventSynchronous(Word a, Word b, Word c, Word d) override;
    bool LoadAnalyticsLibrary(std::string path) override;
    void UnloadAnalyticsLibrary() override;
    void SetProperty(Word key, Word value) override;
    void SetCustomDimension(Word key, Word value) override;
    std::int32_t LogEventWithKrv(Word a, Word b, Word c, Word d, Word e) override;
    bool IsKrvTokenExpired(Word a, Word b, Word c) override;
    bool GetCachedZemConnectivity() override;
    std::int32_t ForceLogEvent(const NrvAnalyticsEvent* event) override;

private:
    template <class Result, class... Arguments>
    using Export = Result(WINAPI*)(Arguments...);
    /// The event, and with it the configuration, the dimensions and their count.
    template <class... More>
    using EventExport = Export<std::int32_t, const NrvAnalyticsEvent*, const NrvAnalyticsConfig*,
                               const NrvAnalyticsKeyValue*, std::int32_t, More...>;

    struct EntryPoints {
        Export<void, Word, Word> set_property;
        Export<void, Word, Word> set_custom_dimension;
        Export<std::int32_t, Word, Word, Word, Word> log_event;
        Export<std::int32_t, Word, Word, Word, Word, Word, Word, Word> log_event_with_properties;
        EventExport<std::uint32_t, std::uint32_t> log_event_with_properties_v2;
        Export<std::int32_t, Word, Word, Word, Word> log_event_synchronous;
        Export<std::int32_t, Word, Word, Word, Word, Word> log_event_with_krv;
        Export<bool, Word, Word, Word> is_krv_token_expired;
        Export<bool> get_cached_zem_connectivity;
        EventExport<> force_log_event;
    };

    /// What the library is given pointers to, which it may keep.
    struct Copies {
        NrvAnalyticsConfig configuration;  ///< Points into `texts`.
        std::array<Telemetry::ZEM::CText, NrvAnalyticsConfig::kTexts> texts;
        std::vector<Telemetry::ZEM::CText> replaced;  ///< Texts that the library was given.
        Telemetry::ZEM::KeyValueList dimensions;
    };

    void copy_configuration(const NrvAnalyticsConfig& configuration);
    bool CopyDimensions(const NrvAnalyticsConfig& configuration);
    bool ResolveEntryPoints();

    win32::library library_;
    EntryPoints entry_{};
    std::unique_ptr<Copies> copies_ = std::make_unique<Copies>();
    bool configured_ = false;
};
