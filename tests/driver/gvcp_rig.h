#pragma once

#include <functional>

#include "driver/gvcp/endpoint.h"
#include "tests/support/bytes.h"

namespace test {

/// A gvcp endpoint whose handlers and carrier are functions that a test can replace.
struct GvcpRig {
    struct Handler {
        using context_pointer = GvcpRig*;

        Handler(GvcpRig* owner, std::uint32_t context_id) : rig(owner), id(context_id) {}

        gvcp::status create_context(std::uint16_t) const {
            return rig->on_create ? rig->on_create(id) : rig->result;
        }
        gvcp::status destroy_context() const {
            return rig->on_destroy ? rig->on_destroy(id) : rig->result;
        }
        gvcp::status status_notification(gvcp::status) const { return gvcp::status::success; }
        gvcp::status context_data(gvcp::bytes data) const {
            rig->on_data(id, data);
            return rig->result;
        }

        GvcpRig* rig;
        std::uint32_t id;
    };

    explicit GvcpRig(std::size_t size = 4096) : chunk_size(size) {}

    /// Delivers the chunks that lie back to back in `chunks`.
    void Deliver(gvcp::bytes chunks) const {
        while (!chunks.empty()) {
            const gvcp::bytes chunk = chunks.first(std::min(chunks.size(), chunk_size));
            chunks = chunks.subspan(chunk.size());
            port.on_receive(chunk);
        }
    }

    /// Greets, agrees on types 0 and 2, and creates context 1.
    void Open() const {
        Deliver(Hex("0c000000 00000000 00000000"));
        Deliver(
            Hex("24000000 00000000 01000200 00000000 0c000000 00000000"
                "00000000 0c000000 02000000"));
        Deliver(Hex("0e000000 01000000 02000000 0000"));
    }

    const std::size_t chunk_size;
    gvcp::status result = gvcp::status::success;
    std::function<void(std::uint32_t, gvcp::bytes)> on_data = [](std::uint32_t, gvcp::bytes) {};
    gvcp::port port{nullptr, [](gvcp::bytes) {}};
    gvcp::endpoint<Handler> endpoint{chunk_size, this, &port, {true, false, true, false}};
    std::function<gvcp::status(std::uint32_t)> on_create;   ///< Gives the result, if set.
    std::function<gvcp::status(std::uint32_t)> on_destroy;  ///< Gives the result, if set.
};

}  // namespace test
