#pragma once

#include <memory>

#include "rpc/base/registry.h"
#include "rpc/messages/message_head.h"
#include "rpc/objects/endpoint_base.h"
#include "rpc/objects/prototype.h"
#include "rpc/values/snapshot.h"

/// From the "objref" of a message to a local object, and back.
namespace rpc {

using object_table = registry<std::shared_ptr<object>>;

/// Owns a class's implementations on one side, and its proxies on the other.
template <class Class>
object_table& object_registry() {
    return process_wide<object_table, Class>();
}

/// Owns a class's prototypes while their construct messages are under way.
template <class Class>
object_table& construct_registry() {
    return process_wide<object_table, Class, prototype>();
}

/// Returns the object that is then filed under the identifier: one that was there already stays.
inline std::shared_ptr<object> register_object(object_table& table, const endpoint_base& endpoint,
                                               std::shared_ptr<object> added) {
    const object_key key = endpoint.make_object_key(added->get_id());
    return table.emplace(key, std::move(added));
}

template <class Class>
std::shared_ptr<object> resolve_objref(const endpoint_base& endpoint, std::uint64_t oid) {
    const auto* found = object_registry<Class>().find(endpoint.make_object_key(oid));
    return found ? *found : nullptr;
}

/// The proxy side knows a remote object from the first message that names it.
template <class Class, class Endpoint>
std::shared_ptr<object> resolve_or_create_objref(Endpoint& endpoint, std::uint64_t oid) {
    if (auto known = resolve_objref<Class>(endpoint, oid)) return known;
    return register_object(object_registry<Class>(), endpoint,
                           std::make_shared<typename Endpoint::template proxy_type<Class>>(
                               endpoint, Endpoint::template class_index<Class>, oid));
}

template <class Class>
std::shared_ptr<object> create_objref_prototype(const endpoint_base& endpoint, std::uint64_t oid) {
    return register_object(construct_registry<Class>(), endpoint, std::make_shared<prototype>(oid));
}

/// Empty when the reference names nothing.
template <class Class, class Endpoint>
std::shared_ptr<object> bind_objref(Endpoint& endpoint, const header& hdr,
                                    const class_objref<Class>& reference) {
    const bool is_construct_request = hdr.is_construct() && !hdr.is_reply();
    if (reference.is_null && !is_construct_request) return nullptr;
    if (hdr.is_construct()) return create_objref_prototype<Class>(endpoint, reference.oid);
    if constexpr (Endpoint::side == role::proxy) {
        return resolve_or_create_objref<Class>(endpoint, reference.oid);
    } else {
        return resolve_objref<Class>(endpoint, reference.oid);
    }
}

/// The step that reads "objref" in the messages of a class. A snapshot in it is read and dropped.
template <class Class, class Endpoint>
objref_reader read_and_bind_objref(Endpoint& endpoint) {
    return [&endpoint](archive in, message_head& head) {
        class_objref<Class> reference;
        if (!read_value(in, reference)) return false;
        head.target = bind_objref<Class>(endpoint, head.hdr, reference);
        return true;
    };
}

/// The target of a received message, to be held while the message is handled. A prototype has
/// then served its purpose, and leaves its registry.
template <class Class>
std::shared_ptr<object> claim_target(const endpoint_base& endpoint, const message_head& head) {
    auto target = head.target.lock();
    if (target && head.hdr.is_construct()) {
        construct_registry<Class>().erase(endpoint.make_object_key(target->get_id()));
    }
    return target;
}

/// The reference to a message's target: null when that is gone, and with a snapshot when the peer
/// asked an implementation for one. A prototype shows the object that was built for it.
template <class Class>
class_objref<Class> publish_objref(const endpoint_base& endpoint, const message_head& head) {
    auto target = head.target.lock();
    if (!target) return {};
    class_objref<Class> reference{false, target->get_id(), {}};
    if (endpoint.mode_word() == 1 || !head.hdr.has_snapshot_flag()) return reference;

    if (const auto* stand_in = dynamic_cast<const prototype*>(target.get())) {
        target = stand_in->constructed.lock();
    }
    if (const auto* instance = dynamic_cast<const Class*>(target.get())) {
        reference.snap = publish_snapshot(*instance, endpoint.key());
    }
    return reference;
}

/// The step that writes "objref" in the messages of a class.
template <class Class>
objref_writer write_object_reference(const endpoint_base& endpoint) {
    return [&endpoint](archive out, const message_head& head) {
        write_value(out, publish_objref<Class>(endpoint, head));
    };
}

}  // namespace rpc
