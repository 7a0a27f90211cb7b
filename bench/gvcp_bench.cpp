/*
 * Cuts a 64 KiB message into chunks and puts it together again within one process, timing each
 * against a plain `memcpy` of the message.
 */
#include <cstdlib>
#include <cstring>

#include "bench/measure.h"
#include "tests/driver/gvcp_rig.h"

int main() {
    const test::Bytes message = test::Pattern(std::size_t{64} * 1024);
    test::Bytes copy(message.size());
    const auto one_memcpy = [&] {
        std::memcpy(copy.data(), message.data(), message.size());
        bench::Use(copy[0]);
    };

    test::GvcpRig rig;
    rig.Open();
    test::Bytes chunks;
    rig.port.send = [&](gvcp::bytes sent) { chunks = test::Join(sent); };
    // This untimed send records the chunks that the second comparison delivers; the next handler
    // drops what it is sent.
    rig.endpoint.send_context_data(1, message);

    rig.port.send = [](gvcp::bytes sent) { bench::Use(sent[0]); };
    bench::Compare(
        "64 KiB cut into chunks", 6, 500, [&] { rig.endpoint.send_context_data(1, message); },
        one_memcpy);

    std::size_t delivered = 0;
    rig.on_data = [&](std::uint32_t, gvcp::bytes data) { delivered = data.size(); };
    bench::Compare(
        "64 KiB reassembled", 6, 500, [&] { rig.Deliver(chunks); }, one_memcpy);
    // The exit code tells whether the last message arrived in full length, not whether the ratios
    // kept their limits.
    return delivered == message.size() ? EXIT_SUCCESS : EXIT_FAILURE;
}
