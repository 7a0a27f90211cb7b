#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

namespace Telemetry {

/// The kind that every sink supports.
struct PlainKind {};

/// A kind that a sink supports by listing `Code` among its event types.
template <std::int32_t Code>
struct CodedKind {};

template <std::int32_t Code>
struct TextKind : CodedKind<Code> {
    std::string text;
};

using BasicKind = std::variant<PlainKind, TextKind<2>, TextKind<3>, CodedKind<4>, TextKind<5>>;
using EventKind = std::variant<BasicKind, CodedKind<0>>;

struct Event {
    std::string category;
    std::string name;
    EventKind kind;
    std::uint32_t flags = 0;
    /// What each sink needs to know of this event, under the sink's name.
    std::unordered_map<std::string, std::any> options;
};

inline bool is_tracer_event(const Event& event) noexcept {
    return event.category == "MAV_TRACER" && event.name == "TRACER_MSG";
}

}  // namespace Telemetry
