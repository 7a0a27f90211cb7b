// The native builds have neither a debugger output nor event tracing. With LUMORA_DEBUG_OUTPUT in
// the environment, standard error stands in for both.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "driver/logging/output.h"

namespace logger::output {
namespace {

bool someone_listens() noexcept {
    return std::getenv("LUMORA_DEBUG_OUTPUT") != nullptr;
}

}  // namespace

std::uint32_t process_id() noexcept {
    return static_cast<std::uint32_t>(getpid());
}

std::uint32_t thread_id() noexcept {
    return static_cast<std::uint32_t>(gettid());
}

void write_to_debugger(const char* text) noexcept {
    if (someone_listens()) std::fprintf(stderr, "%s\n", text);
}

void register_trace_provider(void (*on_change)(bool)) noexcept {
    on_change(someone_listens());
}

void unregister_trace_provider() noexcept {}

void write_trace_event(std::uint8_t, const char* text) noexcept {
    write_to_debugger(text);
}

}  // namespace logger::output
