// Also run under ThreadSanitizer.

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "tests/driver/gvcp_rig.h"

namespace {

using test::Bytes;
using test::WordAt;
using test::Words;

constexpr std::uint32_t kMessages = 300;

Bytes Numbered(std::uint32_t number) {
    return test::Join(Words({number}), test::Pattern(number * 37 % 9000, number));
}

TEST(GvcpThreads, MessagesOfConcurrentSendersArriveWholeAndInOrder) {
    constexpr std::uint32_t kSenders = 4;
    test::GvcpRig driver;
    test::GvcpRig host;
    driver.Open();
    host.Open();
    for (std::uint32_t id = 2; id <= kSenders; ++id) host.Deliver(Words({16, id, 2, 0}));

    // Only the driver's lock keeps the senders apart in here.
    std::map<std::uint32_t, std::uint32_t> received;
    driver.port.send = [&](gvcp::bytes chunks) { host.Deliver(chunks); };
    host.on_data = [&](std::uint32_t id, gvcp::bytes data) {
        EXPECT_TRUE(std::ranges::equal(data, Numbered(received[id]++)));
    };
    // Context 1 is fed by a handler that waits for another thread to send.
    driver.on_data = [&](std::uint32_t id, gvcp::bytes data) {
        std::jthread([&] { driver.endpoint.send_context_data(id, Numbered(WordAt(data, 0))); });
    };

    std::vector<std::jthread> senders;
    for (std::uint32_t id = 2; id <= kSenders; ++id) {
        senders.emplace_back([&driver, id] {
            for (std::uint32_t number = 0; number < kMessages; ++number) {
                driver.endpoint.send_context_data(id, Numbered(number));
                driver.endpoint.send_status(id, gvcp::status::success)->received();
            }
        });
    }
    for (std::uint32_t number = 0; number < kMessages; ++number) {
        driver.Deliver(Words({20, 1, 4, 4, number}));
        driver.Deliver(Words({16, 100 + number, 2, 0}));
        driver.Deliver(Words({16, 2 + number % 3, 0x85, 0}));
    }
    senders.clear();

    for (std::uint32_t id = 1; id <= kSenders; ++id) EXPECT_EQ(received[id], kMessages);
}

}  // namespace
