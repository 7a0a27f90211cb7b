#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/logging/format.h"

/// The driver's event trace. Each line names the function that wrote it. While nobody listens, a
/// line costs one load and its arguments are not evaluated. Never trace a secret or a token.
#define LUMORA_TRACE(...) LUMORA_TRACE_AS(::trace::severity::verbose, __VA_ARGS__)
#define LUMORA_TRACE_ERROR(...) LUMORA_TRACE_AS(::trace::severity::error, __VA_ARGS__)
#define LUMORA_TRACE_AS(severity, ...) \
    (::trace::enabled() ? ::trace::write(severity, __PRETTY_FUNCTION__, __VA_ARGS__) : void())

namespace trace {

/// Event tracing's own level numbers.
enum class severity : std::uint8_t { error = 2, verbose = 5 };

/// Longer lines are cut.
inline constexpr std::size_t max_line_size = 1024;

namespace detail {
inline std::atomic<bool> listening{false};
}

inline bool enabled() noexcept {
    return detail::listening.load(std::memory_order_relaxed);
}

/// Registers the provider, unless it is registered already.
void start() noexcept;
void stop() noexcept;

/// Allocates nothing and keeps the thread's last error.
LUMORA_PRINTF(3, 4)
void write(severity level, const char* signature, const char* format, ...) noexcept;

/// "bool Pipe::Write(int)" gives "Pipe::Write".
constexpr std::string_view qualified_name(std::string_view signature) {
    std::string_view name = signature.substr(0, signature.find('('));
    if (const auto blank = name.rfind(' '); blank != std::string_view::npos) {
        name.remove_prefix(blank + 1);
    }
    return name;
}

}  // namespace trace
