// A stand-in for AnalyticsInterface.dll, which keeps what it is given and uploads nothing. It reads
// the records by byte offset and not through the driver's header, so that it would notice a mistake
// in that header.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "driver/win32/critical_section.h"
#include "standins/analytics/analytics_call.h"

namespace {

using standin::AnalyticsCall;
using Word = std::uint32_t;

nrvb::CriticalSection calls_lock;
std::vector<AnalyticsCall> calls;
std::atomic<std::int32_t> next_result = 1;
standin::AnalyticsHook hook = nullptr;  ///< With `hook_context`, under `calls_lock`.
void* hook_context = nullptr;

template <class T>
T At(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::byte*>(record) + offset, sizeof value);
    return value;
}

AnalyticsCall::Pairs ReadPairs(const void* pairs, std::int32_t count) {
    AnalyticsCall::Pairs copies;
    for (std::int32_t i = 0; i < count; ++i) {
        copies.emplace_back(At<const char*>(pairs, 8 * i), At<const char*>(pairs, 8 * i + 4));
    }
    return copies;
}

AnalyticsCall ReadEvent(const void* event, const void* configuration, const void* dimensions,
                        std::int32_t dimension_count) {
    AnalyticsCall call;
    call.event_name = At<const char*>(event, 0);
    call.event_flag = At<std::int32_t>(event, 4);
    call.properties = ReadPairs(At<const void*>(event, 8), At<std::int32_t>(event, 12));
    for (std::size_t offset = 0; offset < 36; offset += 4) {
        auto& copy = call.configuration.emplace_back();
        const auto* const text =
            call.configuration_pointers.emplace_back(At<const char*>(configuration, offset));
        if (text) copy = text;
    }
    for (std::size_t offset = 36; offset < 56; offset += 4) {
        call.configuration_words.push_back(At<Word>(configuration, offset));
    }
    call.dimensions = ReadPairs(dimensions, dimension_count);
    return call;
}

std::int32_t Record(const char* function, std::vector<Word> arguments, AnalyticsCall call = {}) {
    call.function = function;
    call.arguments = std::move(arguments);
    std::unique_lock lock(calls_lock);
    calls.push_back(std::move(call));
    const auto [run, context] = std::pair(hook, hook_context);
    lock.unlock();
    // On the caller's thread, as the real library may run code of its own.
    if (run) run(context);
    return next_result;
}

}  // namespace

extern "C" {

std::int32_t WINAPI NrvAnalyticsLogEventWithPropertiesV2(const void* event,
                                                         const void* configuration,
                                                         const void* dimensions, std::int32_t count,
                                                         Word a, Word b) {
    return Record("LogEventWithPropertiesV2", {a, b},
                  ReadEvent(event, configuration, dimensions, count));
}

std::int32_t WINAPI NrvAnalyticsForceLogEvent(const void* event, const void* configuration,
                                              const void* dimensions, std::int32_t count) {
    return Record("ForceLogEvent", {}, ReadEvent(event, configuration, dimensions, count));
}

std::int32_t WINAPI NrvAnalyticsLogEvent(Word a, Word b, Word c, Word d) {
    return Record("LogEvent", {a, b, c, d});
}

std::int32_t WINAPI NrvAnalyticsLogEventWithProperties(Word a, Word b, Word c, Word d, Word e,
                                                       Word f, Word g) {
    return Record("LogEventWithProperties", {a, b, c, d, e, f, g});
}

std::int32_t WINAPI NrvAnalyticsLogEventSynchronous(Word a, Word b, Word c, Word d) {
    return Record("LogEventSynchronous", {a, b, c, d});
}

std::int32_t WINAPI NrvAnalyticsLogEventWithKrv(Word a, Word b, Word c, Word d, Word e) {
    return Record("LogEventWithKrv", {a, b, c, d, e});
}

void WINAPI NrvAnalyticsSetProperty(Word key, Word value) {
    Record("SetProperty", {key, value});
}

void WINAPI NrvAnalyticsSetCustomDimension(Word key, Word value) {
    Record("SetCustomDimension", {key, value});
}

bool WINAPI NrvAnalyticsIsKrvTokenExpired(Word a, Word b, Word c) {
    return Record("IsKrvTokenExpired", {a, b, c}) != 0;
}

bool WINAPI NrvAnalyticsGetCachedZemConnectivity() {
    return Record("GetCachedZemConnectivity", {}) != 0;
}

void StandInTakeCalls(standin::AnalyticsCallVisitor visit, void* context) {
    const std::scoped_lock lock(calls_lock);
    for (const AnalyticsCall& call : std::exchange(calls, {})) visit(context, call);
}

void StandInSetResult(std::int32_t result) {
    next_result = result;
}

void StandInSetHook(standin::AnalyticsHook run, void* context) {
    const std::scoped_lock lock(calls_lock);
    hook = run;
    hook_context = context;
}

}  // extern "C"
