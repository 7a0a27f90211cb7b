#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "rpc/base/header.h"
#include "rpc/base/object.h"
#include "rpc/values/archive.h"
#include "rpc/values/id_ref.h"
#include "rpc/values/objref.h"

namespace rpc {

/// The fields that come before "params" in every kind of message. The flags of `hdr` tell which of
/// them travel.
struct message_head {
    header hdr;
    std::weak_ptr<object> target;  ///< Travels as "objref".
    id_ref func;                   ///< Only in callback messages.
    std::uint32_t status = 0;      ///< Only in replies.
};

/// Going between "objref" and a target takes the class and the endpoint, so it is the caller's.
using objref_writer = std::function<void(archive, const message_head&)>;
using objref_reader = std::function<bool(archive, message_head&)>;

void write_head(archive out, const message_head& head, const objref_writer& write_objref_field);

/// After a failure, `head` holds what came before the missing field.
[[nodiscard]] bool read_head(archive in, message_head& head,
                             const objref_reader& read_objref_field);

/// Nothing for a message that is too short to be routed.
std::optional<header> read_routing_header(archive in);

/// The "func" of a callback message, or nothing when the message ends before it does.
std::optional<id_ref> read_callback_head(archive in);

}  // namespace rpc
