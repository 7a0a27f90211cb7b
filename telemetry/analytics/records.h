#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The records that cross into AnalyticsInterface.dll.

struct NrvAnalyticsKeyValue {
    const char* key;
    const char* value;
};
static_assert(sizeof(NrvAnalyticsKeyValue) == 8 && offsetof(NrvAnalyticsKeyValue, value) == 4);

struct NrvAnalyticsEvent {
    const char* name;
    std::int32_t flag;
    const NrvAnalyticsKeyValue* properties;  ///< Null when there are none.
    std::int32_t count;
};
static_assert(sizeof(NrvAnalyticsEvent) == 16 && offsetof(NrvAnalyticsEvent, flag) == 4 &&
              offsetof(NrvAnalyticsEvent, properties) == 8 &&
              offsetof(NrvAnalyticsEvent, count) == 12);

/// An object whose first slot is its destructor, as Microsoft's compiler lays one out: a single
/// function that takes flags. GCC would make two slots of a real virtual destructor.
class NrvAnalyticsOwnedObject {
public:
    static constexpr unsigned kFreeStorage = 1;

    virtual void* Destroy(unsigned flags) = 0;

protected:
    ~NrvAnalyticsOwnedObject() = default;
};

struct NrvAnalyticsConfig {
    /// The first eight are the fields of `Telemetry::ZEM::Configuration`. The last is optional.
    static constexpr std::size_t kRequiredTexts = 8;
    static constexpr std::size_t kTexts = 9;

    std::array<const char*, kTexts> texts{};
    std::uint32_t word_a = 0;
    std::uint32_t word_b = 0;
    const NrvAnalyticsKeyValue* dimensions = nullptr;
    std::int32_t dimension_count = 0;
    NrvAnalyticsOwnedObject* owned_object = nullptr;
};
static_assert(sizeof(NrvAnalyticsConfig) == 56 && offsetof(NrvAnalyticsConfig, word_a) == 36 &&
              offsetof(NrvAnalyticsConfig, word_b) == 40 &&
              offsetof(NrvAnalyticsConfig, dimensions) == 44 &&
              offsetof(NrvAnalyticsConfig, dimension_count) == 48 &&
              offsetof(NrvAnalyticsConfig, owned_object) == 52);
