#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>

#include "rpc/base/registry.h"
#include "rpc/messages/message_head.h"

namespace rpc {

/// What a call has in common with its reply. Calls with equal targets are answered in order.
struct call_target {
    enum class call_kind : std::uint32_t {
        member = 1,
        callback = 2,
        null_callback = 3,  ///< Never sent, and so never answered.
    };

    // In this order, so that the calls of one object lie side by side.
    std::uint16_t class_index = 0;
    std::uint64_t object_id = 0;
    call_kind kind{};
    std::uint32_t selector = 0;  ///< The member's index, or the function's identifier.

    auto operator<=>(const call_target&) const = default;  // NOLINT(modernize-use-nullptr)
};

call_target make_call_target(const message_head& head);

/// The promises of the calls that wait for a reply. All in one table are of the same type.
class call_table : public endpoint_table<std::multimap<call_target, std::shared_ptr<void>>> {
public:
    void add(endpoint_key endpoint, const call_target& target, std::shared_ptr<void> call);

    /// Takes out the oldest call with that target, or else the one at the address `only`.
    std::shared_ptr<void> take(endpoint_key endpoint, const call_target& target,
                               const void* only = nullptr) noexcept;

    /// Destroys the calls of one object, unsettled.
    void drop_object(const object_key& key, std::uint16_t class_index) noexcept;
};

/// The table of every `promise<Value>`.
template <class Value>
call_table& pending_calls() {
    return process_wide<call_table, Value>();
}

}  // namespace rpc
