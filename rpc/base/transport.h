#pragma once

#include <functional>
#include <span>
#include <utility>

#include "rpc/base/packet.h"

namespace rpc {

/// Joins an endpoint to whatever carries its messages. The carrier may deliver inside a send.
class transport {
public:
    using handler = std::function<void(packet)>;

    explicit transport(handler send_function) : send_(std::move(send_function)) {}

    void set_receive_handler(handler receive) { receive_ = std::move(receive); }

    void deliver(packet message) const { receive_(std::move(message)); }

    /// Drops a block that is too short to be a message.
    void deliver(std::span<const std::uint8_t> bytes) const {
        if (auto message = packet::from_received(bytes)) deliver(std::move(*message));
    }

    void send(packet message) const { send_(std::move(message)); }

private:
    handler receive_;
    handler send_;
};

}  // namespace rpc
