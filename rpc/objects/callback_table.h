#pragma once

#include <any>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "rpc/base/object_id_allocator.h"
#include "rpc/values/id_ref.h"

namespace rpc {

/// One callback property of one remote object.
struct callback_slot {
    std::uint16_t class_index;
    std::uint64_t object_id;
    std::uint16_t member_index;

    auto operator<=>(const callback_slot&) const = default;  // NOLINT(modernize-use-nullptr)
};

/// The local functions that a proxy-side endpoint has announced to its peer.
class callback_table {
public:
    /// Files `function` in the place of the slot's earlier one, and returns what travels for it.
    /// Throws `exception` when the identifiers have run out.
    template <class... Args>
    std::function<void(Args...)> assign(callback_slot slot, std::function<void(Args...)> function) {
        if (!function) {
            remove(slot, slot);
            return nullptr;
        }
        entry& filed = find_or_add(slot);
        filed.function = function;
        return wrap_callback(std::move(function), id_ref{false, filed.id});
    }

    /// A copy of the slot's function. Empty unless `reference` is the one announced for it.
    template <class Function>
    Function find(callback_slot slot, id_ref reference) const {
        const auto found = entries_.find(slot);
        if (reference.is_null || found == entries_.end() || found->second.id != reference.id) {
            return nullptr;
        }
        const auto* function = std::any_cast<Function>(&found->second.function);
        return function ? *function : nullptr;
    }

    void remove_object(std::uint16_t class_index, std::uint64_t object_id);
    void clear() noexcept;

private:
    static constexpr std::uint64_t id_limit = 65534;

    struct entry {
        std::uint32_t id = 0;
        std::any function;
    };
    using entry_map = std::map<callback_slot, entry>;

    entry& find_or_add(callback_slot slot);
    void remove(callback_slot first, callback_slot last);

    entry_map entries_;
    object_id_allocator ids_{0, id_limit};
};

}  // namespace rpc
