#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

/// One call of the stand-in AnalyticsInterface.dll, with a copy of all that it was given.
struct AnalyticsCall {
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    /// The positions in `configuration`.
    enum Text {
        kApplicationId,
        kPlatform,
        kDeviceId,
        kAccessKey,
        kDiscoveryFile,
        kEndpoint,
        kApplicationName,
        kProductVersion,
        kOptionalText,
        kTexts,
    };

    std::string function;                  ///< The export's name without "NrvAnalytics".
    std::vector<std::uint32_t> arguments;  ///< Those that the fields below do not account for.

    // Only from LogEventWithPropertiesV2 and ForceLogEvent.
    std::string event_name;
    std::int32_t event_flag = 0;
    Pairs properties;
    std::vector<std::optional<std::string>> configuration;  ///< Nothing for a null text.
    std::vector<const char*> configuration_pointers;        ///< As a library that keeps them.
    std::vector<std::uint32_t> configuration_words;         ///< The five that follow the texts.
    Pairs dimensions;
};

/// The stand-in's own exports, StandInTakeCalls, StandInSetResult, StandInSetHook and
/// StandInOnUnload.
using AnalyticsCallVisitor = void (*)(void* context, const AnalyticsCall& call);
using TakeAnalyticsCalls = void (*)(AnalyticsCallVisitor visit, void* context);
using SetAnalyticsResult = void (*)(std::int32_t result);
using AnalyticsHook = void (*)(void* context);
using SetAnalyticsHook = void (*)(AnalyticsHook hook, void* context);
using SetAnalyticsUnloadVisitor = void (*)(AnalyticsCallVisitor visit, void* context);

}  // namespace standin
