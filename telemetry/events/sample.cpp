#include "telemetry/events/sample.h"

#include <algorithm>
#include <stdexcept>

namespace Telemetry {

std::uint64_t buffer_average(const std::shared_ptr<SampleBuffer>& buffer) {
    return buffer->size() == 0 ? 0 : buffer->fold(std::plus()) / buffer->size();
}

std::uint64_t buffer_maximum(const std::shared_ptr<SampleBuffer>& buffer) {
    return buffer->fold([](std::uint64_t a, std::uint64_t b) { return std::max(a, b); });
}

Sample::AggregatorImpl::AggregatorImpl(std::shared_ptr<Definition> definition, std::int32_t window)
    : definition_(std::move(definition)) {
    if (definition_->buffer) return;
    if (definition_->interval == 0) throw std::invalid_argument("a sample's interval is 0");
    constexpr std::int64_t kSecondsPerMinute = 60;
    definition_->buffer = std::make_shared<SampleBuffer>(
        static_cast<std::uint32_t>(window * kSecondsPerMinute / definition_->interval));
}

std::string Sample::AggregatorImpl::value() const {
    const auto buffer = definition_->buffer;
    return std::to_string(definition_->aggregation(buffer));
}

std::shared_ptr<Sample::AggregatorImpl> Sample::aggregator(std::int32_t window) {
    if (window != 0) aggregator_ = std::make_shared<AggregatorImpl>(definition_, window);
    return aggregator_;
}

}  // namespace Telemetry
