#pragma once

#include <utility>

#include "rpc/messages/reply.h"
#include "rpc/messages/request.h"
#include "rpc/objects/endpoint_base.h"
#include "rpc/objects/references.h"

namespace rpc {

/// The packet for a `request` or a `reply` about an object of `Class`.
template <class Class, class Message>
packet write_rpc_message(const endpoint_base& endpoint, Message& message) {
    message.head.hdr.mode_word = endpoint.mode_word();
    packet bytes;
    const archive out{bytes, endpoint.mode_word()};
    try {
        if constexpr (reflection::is_instance_of<Message, request>) {
            write_request_fields(out, message, write_object_reference<Class>(endpoint));
        } else {
            write_reply(out, message, write_object_reference<Class>(endpoint));
        }
    } catch (...) {
        // The next difference must not build on a snapshot that the peer never saw.
        snapshot_cache<Class>().purge(endpoint.key());
        throw;
    }
    return bytes;
}

template <class Class, class Value>
void send_reply(const endpoint_base& endpoint, reply<Value> message) {
    endpoint.get_transport().send(write_rpc_message<Class>(endpoint, message));
}

/// Answers a request or a callback request whose target does not exist. The reply echoes the
/// request's mode word and reference.
void send_not_live_reply(const endpoint_base& endpoint, packet& received);

}  // namespace rpc
