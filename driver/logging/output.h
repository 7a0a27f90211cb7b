#pragma once

#include <cstdint>

/// All that logging needs of the platform.
namespace logger::output {

std::uint32_t process_id() noexcept;
std::uint32_t thread_id() noexcept;

void write_to_debugger(const char* text) noexcept;

/// `on_change` is called, on any thread, whenever a trace session begins or ceases to listen.
void register_trace_provider(void (*on_change)(bool listening)) noexcept;
void unregister_trace_provider() noexcept;
void write_trace_event(std::uint8_t severity, const char* text) noexcept;

}  // namespace logger::output
