#include "rpc/objects/call_table.h"

#include <type_traits>
#include <utility>

namespace rpc {

call_target make_call_target(const message_head& head) {
    using kind = call_target::call_kind;
    const auto target = head.target.lock();
    const std::uint64_t object_id = target ? target->get_id() : 0;
    if (!head.hdr.is_callback()) {
        return {head.hdr.class_index(), object_id, kind::member, head.hdr.member_index()};
    }
    return {head.hdr.class_index(), object_id,
            head.func.is_null ? kind::null_callback : kind::callback, head.func.id};
}

void call_table::add(endpoint_key endpoint, const call_target& target, std::shared_ptr<void> call) {
    entries_of(endpoint).emplace(target, std::move(call));
}

std::shared_ptr<void> call_table::take(endpoint_key endpoint, const call_target& target,
                                       const void* only) noexcept {
    auto* calls = find_entries(endpoint);
    if (!calls) return nullptr;
    for (auto [at, end] = calls->equal_range(target); at != end; ++at) {
        if (!only || at->second.get() == only) return std::move(calls->extract(at).mapped());
    }
    return nullptr;
}

void call_table::drop_object(const object_key& key, std::uint16_t class_index) noexcept {
    auto* calls = find_entries(key.endpoint);
    if (!calls) return;
    // The promises die after the walk: the destructors of their handlers may come back here.
    std::remove_pointer_t<decltype(calls)> dropped;
    auto at = calls->lower_bound({class_index, key.object_id});
    while (at != calls->end() && at->first.class_index == class_index &&
           at->first.object_id == key.object_id) {
        dropped.insert(calls->extract(at++));
    }
}

}  // namespace rpc
