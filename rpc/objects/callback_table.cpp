#include "rpc/objects/callback_table.h"

#include "rpc/base/error.h"
#include "rpc/base/header.h"

namespace rpc {

void callback_table::remove_object(std::uint16_t class_index, std::uint64_t object_id) {
    remove({class_index, object_id, 0}, {class_index, object_id, header::member_index_mask});
}

void callback_table::clear() noexcept {
    const entry_map removed = std::exchange(entries_, {});
    ids_ = object_id_allocator(0, id_limit);
}

callback_table::entry& callback_table::find_or_add(callback_slot slot) {
    if (const auto found = entries_.find(slot); found != entries_.end()) return found->second;
    if (ids_.exhausted()) throw exception(errc::generic_error);
    entry& added = entries_[slot];
    added.id = static_cast<std::uint32_t>(ids_.take_object_id());
    return added;
}

void callback_table::remove(callback_slot first, callback_slot last) {
    // The functions die after the walk: their destructors may come back to the table.
    entry_map removed;
    for (auto at = entries_.lower_bound(first); at != entries_.end() && at->first <= last;) {
        ids_.release_object_id(at->second.id);
        removed.insert(entries_.extract(at++));
    }
}

}  // namespace rpc
