// A stand-in for AnalyticsInterface.dll, which keeps what it is given and uploads nothing. It reads
// the records by byte offset and not through the driver's header, so that it would notice a mistake
// in that header. Like a library that uploads later, it keeps the configuration and dimensions of
// the last event, and may read them again while it is unloaded.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "driver/win32/critical_section.h"
#include "standins/analytics/analytics_call.h"
#include "standins/heap_block.h"

namespace {

using standin::AnalyticsCall;
using standin::BytesInUseFrom;
using Word = std::uint32_t;

nrvb::CriticalSection calls_lock;
std::vector<AnalyticsCall> calls;
std::atomic<std::int32_t> next_result = 1;
standin::AnalyticsHook hook = nullptr;  ///< With `hook_context`, under `calls_lock`.
void* hook_context = nullptr;

// Under `calls_lock`.
const void* kept_configuration = nullptr;
const void* kept_dimensions = nullptr;
std::int32_t kept_dimension_count = 0;
standin::AnalyticsCallVisitor unload_visitor = nullptr;
void* unload_context = nullptr;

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

/// A text read again through a pointer that was kept, or a mark where it is no longer there.
std::string Reread(const char* text) {
    const std::size_t size = BytesInUseFrom(text);
    const std::size_t length = strnlen(text, size);
    return length < size ? std::string(text, length) : "(freed)";
}

/// The configuration and the dimensions of the last event, as they read now.
AnalyticsCall RereadKept() {
    AnalyticsCall call;
    if (BytesInUseFrom(kept_configuration) < 56) return call;
    for (std::size_t offset = 0; offset < 36; offset += 4) {
        const auto* const text = At<const char*>(kept_configuration, offset);
        call.configuration.emplace_back(text ? std::optional(Reread(text)) : std::nullopt);
    }
    const std::size_t size = 8 * static_cast<std::size_t>(kept_dimension_count);
    if (size == 0 || BytesInUseFrom(kept_dimensions) < size) return call;
    for (std::size_t offset = 0; offset < size; offset += 8) {
        call.dimensions.emplace_back(Reread(At<const char*>(kept_dimensions, offset)),
                                     Reread(At<const char*>(kept_dimensions, offset + 4)));
    }
    return call;
}

AnalyticsCall ReadEvent(const void* event, const void* configuration, const void* dimensions,
                        std::int32_t dimension_count) {
    {
        const std::scoped_lock lock(calls_lock);
        kept_configuration = configuration;
        kept_dimensions = dimensions;
        kept_dimension_count = dimension_count;
    }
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

void StandInOnUnload(standin::AnalyticsCallVisitor visit, void* context) {
    const std::scoped_lock lock(calls_lock);
    unload_visitor = visit;
    unload_context = context;
}

// Before the globals above are destroyed. At the process's end nobody is left to tell.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* process_ends) {
    if (reason != DLL_PROCESS_DETACH || process_ends) return TRUE;
    const std::scoped_lock lock(calls_lock);
    if (unload_visitor && kept_configuration) unload_visitor(unload_context, RereadKept());
    return TRUE;
}

}  // extern "C"
