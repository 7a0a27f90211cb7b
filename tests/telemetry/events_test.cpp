// Also run under ThreadSanitizer.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "telemetry/events/context.h"

namespace Telemetry {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using Lines = std::vector<std::string>;

struct RecordingSink : Sink {
    bool send(const Event&, const std::vector<Property>& properties) override {
        ++sent;
        received.clear();
        for (const auto& [key, value, required] : properties) {
            received.push_back(key + (required ? "!=" : "=") + property_value_to_string(value));
        }
        return answer;
    }
    std::string name() const override { return "Recorder"; }
    EventTypes supported_event_types() const override { return types; }

    EventTypes types;
    bool answer = true;
    int sent = 0;
    Lines received;
};

struct RecordingLogger : Logger {
    using Logger::Logger;
    void error(std::string_view text) override { errors.emplace_back(text); }
    void trace(std::string_view text) override { traces.emplace_back(text); }

    Lines errors;
    Lines traces;
};

Event Named(const char* category, const char* name, EventKind kind = {}) {
    return {category, name, std::move(kind), 0, {}};
}

struct ContextTest : testing::Test {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>(Logger::AllEvents{});
    Context context{"calls", sink, log};
};

TEST_F(ContextTest, OverridesDefaultsInPlaceForOneEventAndAppendsTheRest) {
    context.SetDefaultProperties({{"a", "1"}, {"b", "2"}});
    EXPECT_TRUE(context.Send({}, {{"c", "3"}, {"a", "4", Property::kRequired}, {"c", "5"}}));
    EXPECT_THAT(sink->received, ElementsAre("a!=4", "b=2", "c=5"));

    context.Send({}, {});
    EXPECT_THAT(sink->received, ElementsAre("a=1", "b=2"));
}

TEST_F(ContextTest, WarnsOfWhatTheSinkDoesNotSupportAndSendsItAllTheSame) {
    const struct {
        EventKind kind;
        std::uint32_t required;
        std::int32_t needed_type;
    } cases[] = {
        {TextKind<2>{}, 0, 2}, {TextKind<3>{}, 0, 3},  {CodedKind<4>{}, 0, 4},
        {TextKind<5>{}, 0, 5}, {CodedKind<0>{}, 0, 0}, {PlainKind{}, 1, 6},
    };
    for (const auto& [kind, required, needed_type] : cases) {
        SCOPED_TRACE(needed_type);
        log->errors.clear();
        sink->types = {needed_type};
        context.Send(Named("c", "e", kind), {{"p", "v", required}});
        EXPECT_THAT(log->errors, IsEmpty());

        sink->types = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        sink->types.erase(needed_type);
        EXPECT_TRUE(context.Send(Named("c", "e", kind), {{"p", "v", required}}));
        EXPECT_THAT(log->errors, ElementsAre("Sink Recorder does not support calls/e"));
    }
    EXPECT_EQ(sink->sent, 12);
}

TEST_F(ContextTest, ReportsTheSinksRefusalAfterTheHandledLine) {
    sink->answer = false;
    EXPECT_FALSE(context.Send(Named("c", "e"), {{"p", "v"}}));
    EXPECT_THAT(log->traces,
                ElementsAre("Telemetry event c/e has been handled by Telemetry::Context"));
    EXPECT_THAT(log->errors, ElementsAre("Could not send telemetry event to sink"));
}

TEST_F(ContextTest, CallsAFunctionValueOnceForEachDeliveryAndOutsideItsLock) {
    int calls = 0;
    context.SetDefaultProperties({{"n", [&] {
                                       if (calls == 1) context.SetDefaultProperties({});
                                       return std::to_string(++calls);
                                   }}});
    context.Send({}, {});
    context.Send({}, {});
    EXPECT_THAT(sink->received, ElementsAre("n=2"));
    EXPECT_THROW(context.Send({}, {{"n", std::function<std::string()>()}}), std::bad_function_call);
}

TEST(TelemetryLogger, WritesWhatItsFilterPassesAndAlwaysTheTracer) {
    const std::string bare = "Telemetry event c/e has been handled by h";
    const std::string listed = bare + ":\n\ta: 1\n\tb: 2";
    const std::pair<Logger::Filter, Lines> cases[] = {
        {Logger::NoEvents{}, {}},
        {Logger::OneCategory{"c", true}, {listed}},
        {Logger::OneCategory{"e", true}, {}},
        {Logger::OneEvent{"c", "e", false}, {bare}},
        {Logger::OneEvent{"c", "x", true}, {}},
        {Logger::OneEvent{"x", "e", true}, {}},
        {Logger::AllEvents{true}, {listed}},
    };
    for (const auto& [filter, expected] : cases) {
        RecordingLogger log(filter);
        log.log_handled(Named("c", "e"), "h", {{"a", "1"}, {"b", "2"}});
        EXPECT_EQ(log.traces, expected);
        EXPECT_EQ(log.should_log(Named("c", "e")), !expected.empty());

        log.log_handled(Named("MAV_TRACER", "TRACER_MSG"), "h", {{"a", "1"}});
        EXPECT_EQ(log.traces.back(),
                  "Telemetry event MAV_TRACER/TRACER_MSG has been handled by h:\n\ta: 1");
    }
    EXPECT_FALSE(make_null_logger()->should_log(Named("MAV_TRACER", "other")));
}

std::shared_ptr<Sample::Definition> Every(std::int64_t seconds, Aggregation aggregation) {
    return std::make_shared<Sample::Definition>(
        Sample::Definition{seconds, std::move(aggregation), nullptr});
}

TEST(Sample, SummarisesTheLatestMeasurementsOfItsWindow) {
    const auto definition = Every(20, kAverage);
    Sample sample(definition);
    EXPECT_EQ(sample.aggregator(0), nullptr);
    EXPECT_EQ(property_value_to_string(sample), "");

    const auto first = sample.aggregator(1);
    EXPECT_EQ(sample.aggregator(0), first);
    EXPECT_EQ(property_value_to_string(sample), "0");

    for (const std::uint64_t value : {900'000'000'000ULL, 1ULL, 30'000'000'000ULL, 4ULL}) {
        definition->buffer->push(value);
    }
    EXPECT_EQ(property_value_to_string(sample), "10000000001");

    definition->aggregation = kMaximum;
    EXPECT_NE(sample.aggregator(10), first);
    EXPECT_EQ(property_value_to_string(sample), "30000000000");
    EXPECT_EQ(definition->buffer->size(), 3U);
}

TEST(Sample, CopesWithWindowsThatGiveNoRingOrAnImpossibleOne) {
    for (const auto aggregation : {kAverage, kMaximum}) {
        const auto definition = Every(120, aggregation);
        const auto aggregator = Sample(definition).aggregator(1);
        definition->buffer->push(7);
        EXPECT_EQ(aggregator->value(), "0");
    }
    EXPECT_THROW(Sample(Every(0, kAverage)).aggregator(1), std::invalid_argument);
    EXPECT_THROW(Sample(Every(1, kAverage)).aggregator(-1), std::length_error);
}

// The writer measures until enough summaries have been taken since its first value, and the ring
// is full of its values.
TEST(Sample, CanBeSummarisedWhileAnotherThreadMeasures) {
    constexpr int kSummaries = 1000;
    const auto buffer = std::make_shared<SampleBuffer>(4);
    std::atomic<int> summaries = 0;
    std::atomic<std::uint64_t> last = 0;
    std::thread writer([&] {
        while (summaries < kSummaries || last < 4) buffer->push(++last);
    });
    for (std::uint64_t seen = 0; summaries < kSummaries;) {
        const std::uint64_t maximum = buffer_maximum(buffer);
        EXPECT_LE(seen, maximum);
        EXPECT_LE(maximum, last);
        summaries += maximum > 0;
        seen = maximum;
    }
    writer.join();
    const std::uint64_t end = last;
    EXPECT_THAT(std::vector(buffer->begin(), buffer->end()),
                UnorderedElementsAre(end - 3, end - 2, end - 1, end));
}

}  // namespace
}  // namespace Telemetry
