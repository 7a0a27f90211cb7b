#pragma once

#include <functional>

#include "driver/gvcp/wire.h"

namespace gvcp {

/// What joins an endpoint to its carrier.
struct port {
    /// Set by the endpoint; the carrier calls it with each received chunk.
    std::function<void(bytes chunk)> on_receive;

    /// Set by the carrier. It is given all chunks of one message (`packet::chunks`), and takes all
    /// of them or throws. It runs under the endpoint's lock and must not call the endpoint.
    std::function<void(bytes chunks)> send;
};

}  // namespace gvcp
