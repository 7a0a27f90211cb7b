// The input is a row of data blocks, each after a byte that gives its length. The chunks are small,
// so that short inputs reach every boundary.

#include <cstdlib>

#include "tests/driver/gvcp_rig.h"

namespace {

constexpr std::size_t kChunkSize = 48;

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckChunks(gvcp::bytes chunks) {
    for (; chunks.size() > kChunkSize; chunks = chunks.subspan(kChunkSize)) {
        Require(test::WordAt(chunks, 0) == (0x10000 | kChunkSize));
    }
    Require(chunks.size() > 4 && test::WordAt(chunks, 0) == chunks.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::GvcpRig rig(kChunkSize);
    std::size_t delivered = 0;
    rig.port.send = CheckChunks;
    rig.on_data = [&](std::uint32_t id, gvcp::bytes received) {
        delivered += received.size();
        Require(!received.empty() && delivered <= size);  // No data is made up.
        rig.result = static_cast<gvcp::status>(received.back());
        rig.endpoint.send_context_data(id, received);
        rig.endpoint.send_status(id, rig.result)->on_complete([](gvcp::status) {});
    };
    rig.Open();

    for (gvcp::bytes rest(data, size); !rest.empty();) {
        const gvcp::bytes block = rest.subspan(1, std::min<std::size_t>(rest[0], rest.size() - 1));
        rig.port.on_receive(test::Join(block));  // A copy, so that a read past its end is caught.
        rest = rest.subspan(1 + block.size());
    }

    // Whatever came before, the endpoint still serves.
    rig.port.on_receive(test::Words({4}));
    rig.result = gvcp::status::success;
    bool served = false;
    rig.on_data = [&](std::uint32_t, gvcp::bytes) { served = true; };
    rig.Open();
    rig.Deliver(test::Words({20, 1, 4, 4, 0}));
    Require(served);
    return 0;
}
