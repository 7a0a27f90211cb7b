#pragma once

#include <cstdint>
#include <string>

#include "telemetry/analytics/records.h"

/// The way to AnalyticsInterface.dll, which records and uploads events. An operation whose function
/// is missing, or whose library is, does nothing and gives 0 or false. For the logging operations 0
/// means failure.
class INrvAnalytics {
public:
    /// One argument that is passed on unread: what it means is between the caller and the library.
    using Word = std::uintptr_t;

    virtual std::int32_t LogEvent(Word a, Word b, Word c, Word d) = 0;
    /// The library gets 1 for every `flag` but 0.
    virtual std::int32_t LogEventWithProperties(Word a, Word b, Word c, Word d, Word e, Word f,
                                                Word flag) = 0;
    virtual std::int32_t LogEventWithPropertiesV2(const NrvAnalyticsEvent* event, std::uint32_t a,
                                                  std::uint32_t b) = 0;
    virtual std::int32_t LogEventSynchronous(Word a, Word b, Word c, Word d) = 0;

    /// `path` is the library itself if it contains ".dll", else a folder in or beside which it
    /// lies; empty stands for the client's install folder. False when nothing loads, which keeps
    /// what was loaded before, or when a required function is missing.
    virtual bool LoadAnalyticsLibrary(std::string path) = 0;
    /// Also drops the configuration, for good.
    virtual void UnloadAnalyticsLibrary() = 0;

    virtual void SetProperty(Word key, Word value) = 0;
    virtual void SetCustomDimension(Word key, Word value) = 0;
    virtual std::int32_t LogEventWithKrv(Word a, Word b, Word c, Word d, Word e) = 0;
    virtual bool IsKrvTokenExpired(Word a, Word b, Word c) = 0;
    virtual bool GetCachedZemConnectivity() = 0;
    virtual std::int32_t ForceLogEvent(const NrvAnalyticsEvent* event) = 0;

    virtual ~INrvAnalytics() = default;
};
