#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "telemetry/events/thread_safe_circular_buffer.h"

namespace Telemetry {

using SampleBuffer = ThreadSafeCircularBuffer<std::uint64_t>;
using Aggregation = std::function<std::uint64_t(const std::shared_ptr<SampleBuffer>&)>;

/// The two aggregations. Both give 0 for a ring without elements.
std::uint64_t buffer_average(const std::shared_ptr<SampleBuffer>& buffer);
std::uint64_t buffer_maximum(const std::shared_ptr<SampleBuffer>& buffer);

inline constexpr auto kAverage = &buffer_average;
inline constexpr auto kMaximum = &buffer_maximum;

/// A quantity that is measured again and again, and reported as one number. Only its ring takes a
/// lock: create the aggregator before another thread sees the sample.
class Sample {
public:
    struct Definition {
        std::int64_t interval = 0;  ///< Seconds between two measurements.
        Aggregation aggregation;
        std::shared_ptr<SampleBuffer> buffer;  ///< Made by the first aggregator, and shared by all.
    };

    class AggregatorImpl {
    public:
        /// Gives a definition without a ring one that spans `window` minutes. Throws
        /// `std::invalid_argument` if its interval is 0.
        AggregatorImpl(std::shared_ptr<Definition> definition, std::int32_t window);

        /// The aggregation's result in decimal.
        std::string value() const;

    private:
        std::shared_ptr<Definition> definition_;
    };

    explicit Sample(std::shared_ptr<Definition> definition) : definition_(std::move(definition)) {}

    /// Null until one is created.
    const std::shared_ptr<AggregatorImpl>& aggregator() const noexcept { return aggregator_; }

    /// Replaces the aggregator first, unless `window` is 0.
    std::shared_ptr<AggregatorImpl> aggregator(std::int32_t window);

private:
    std::shared_ptr<Definition> definition_;
    std::shared_ptr<AggregatorImpl> aggregator_;
};

}  // namespace Telemetry
