#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "rpc/objects/call_table.h"
#include "rpc/objects/references.h"

/// Removes what the process-wide tables hold for one object, or for a whole endpoint. Calls that
/// still wait are destroyed unsettled, and nothing is sent.
namespace rpc {

/// Calls `visit` with each table in which a call to an object of `Class` may wait.
template <class Class, class Visit>
void for_each_call_table(Visit&& visit) {
    reflection::for_each(reflection::descriptor_members<Class>, [&]<class Member>(const Member&) {
        visit(pending_calls<typename Member::value_type>());
        if constexpr (reflection::callback_property<Member>) visit(pending_calls<void>());
    });
}

template <class Class>
void forget_object(endpoint_base& endpoint, std::uint16_t class_index, std::uint64_t object_id) {
    const object_key key = endpoint.make_object_key(object_id);
    for_each_call_table<Class>([&](call_table& calls) { calls.drop_object(key, class_index); });
    snapshot_cache<Class>().erase(key);
    object_registry<Class>().erase(key);
    endpoint.callbacks().remove_object(class_index, object_id);
}

template <class Class, class Endpoint>
void close_class(Endpoint& endpoint) noexcept {
    const endpoint_key key = endpoint.key();
    for_each_call_table<Class>([&](call_table& calls) { calls.purge(key); });
    if constexpr (Endpoint::side == role::proxy) {
        pending_calls<std::weak_ptr<typename Endpoint::template proxy_type<Class>>>().purge(key);
    }
    object_registry<Class>().purge(key);
    construct_registry<Class>().purge(key);
    snapshot_cache<Class>().purge(key);
}

template <class Endpoint>
void close_for_each_class(Endpoint& endpoint) noexcept {
    endpoint.callbacks().clear();
    reflection::for_each(Endpoint::library.classes, [&]<class Descriptor>(const Descriptor&) {
        close_class<typename Descriptor::class_type>(endpoint);
    });
}

}  // namespace rpc
