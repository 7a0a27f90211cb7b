#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

/// Where and how the client shows the remote desktop. All zeros until the client has said.
struct WLAYState {
    static constexpr std::uint32_t kSeamless = 0x2;
    static constexpr std::uint32_t kHasPosition = 0x4;
    static constexpr std::uint32_t kHasScale = 0x8;

    struct Pair {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        bool operator==(const Pair&) const = default;
    };

    bool Has(std::uint32_t flag) const { return (flags & flag) != 0; }

    std::uint32_t flags = 0;
    Pair position;  ///< Valid with `kHasPosition`.
    Pair viewport;
    Pair scale_numerator;  ///< Valid with `kHasScale`, as is the next.
    Pair scale_denominator;
};
static_assert(sizeof(WLAYState) == 36);

#pragma pack(push, 2)

/// One monitor. The driver carries the client's words without giving them a meaning.
struct WLAYMonitor {
    std::uint32_t words[16] = {};
    std::uint16_t half_words[3] = {};
};
static_assert(sizeof(WLAYMonitor) == 70 && offsetof(WLAYMonitor, half_words) == 64);

/// The client's monitors, as they travel to an engine.
struct WLAYMonitorLayout {
    static constexpr std::uint32_t kMaxMonitors = 9;

    /// The entries in use, whatever `count` claims.
    std::span<const WLAYMonitor> Monitors() const {
        return {monitors.data(), count < kMaxMonitors ? count : kMaxMonitors};
    }

    std::uint32_t count = 0;
    std::uint32_t words[4] = {};
    std::array<WLAYMonitor, kMaxMonitors> monitors{};
};
static_assert(sizeof(WLAYMonitorLayout) == 650 && offsetof(WLAYMonitorLayout, monitors) == 20);

#pragma pack(pop)
