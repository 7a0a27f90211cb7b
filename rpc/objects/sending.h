#pragma once

#include <utility>

#include "rpc/messages/reply.h"
#include "rpc/messages/request.h"
#include "rpc/objects/endpoint_base.h"
#include "rpc/objects/references.h"

namespace rpc {

/// Runs one step of sending a message about an object of `Class`. When it throws, the peer may
/// never see the snapshots that the message carries, so the next difference must not build on them.
template <class Class, class Step>
decltype(auto) forgetting_snapshots_on_failure(const endpoint_base& endpoint, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (...) {
        snapshot_cache<Class>().purge(endpoint.key());
        throw;
    }
}

/// The packet for a `request` or a `reply` about an object of `Class`. Send it with
/// `send_rpc_message`.
template <class Class, class Message>
packet write_rpc_message(const endpoint_base& endpoint, Message& message) {
    message.head.hdr.mode_word = endpoint.mode_word();
    return forgetting_snapshots_on_failure<Class>(endpoint, [&] {
        packet bytes;
        const archive out{bytes, endpoint.mode_word()};
        if constexpr (reflection::is_instance_of<Message, request>) {
            write_request_fields(out, message, write_object_reference<Class>(endpoint));
        } else {
            write_reply(out, message, write_object_reference<Class>(endpoint));
        }
        return bytes;
    });
}

/// The cache keeps the snapshots that `bytes` carries only once they have gone.
template <class Class>
void send_rpc_message(const endpoint_base& endpoint, packet bytes) {
    forgetting_snapshots_on_failure<Class>(
        endpoint, [&] { endpoint.get_transport().send(std::move(bytes)); });
}

template <class Class, class Value>
void send_reply(const endpoint_base& endpoint, reply<Value> message) {
    send_rpc_message<Class>(endpoint, write_rpc_message<Class>(endpoint, message));
}

/// Answers a request or a callback request whose target does not exist. The reply echoes the
/// request's mode word and reference.
void send_not_live_reply(const endpoint_base& endpoint, packet& received);

}  // namespace rpc
