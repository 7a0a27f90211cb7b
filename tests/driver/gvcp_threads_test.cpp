// Also run under ThreadSanitizer.

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>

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

    // The senders go on past kMessages until enough messages have begun while another sender's
    // was under way.
    constexpr std::uint32_t kOverlaps = 100;
    std::atomic<std::uint32_t> sending = 0;
    std::atomic<std::uint32_t> overlaps = 0;
    std::uint32_t sent[kSenders + 1] = {};
    std::vector<std::jthread> senders;
    for (std::uint32_t id = 2; id <= kSenders; ++id) {
        senders.emplace_back([&, id] {
            for (std::uint32_t number = 0;
                 number < kMessages || (overlaps < kOverlaps && number < 100 * kMessages);
                 ++number) {
                overlaps += sending++ > 0;
                driver.endpoint.send_context_data(id, Numbered(number));
                --sending;
                driver.endpoint.send_status(id, gvcp::status::success)->received();
                sent[id] = number + 1;
            }
        });
    }
    for (std::uint32_t number = 0; number < kMessages; ++number) {
        driver.Deliver(Words({20, 1, 4, 4, number}));
        driver.Deliver(Words({16, 100 + number, 2, 0}));
        driver.Deliver(Words({16, 2 + number % 3, 0x85, 0}));
    }
    senders.clear();

    EXPECT_EQ(received[1], kMessages);
    for (std::uint32_t id = 2; id <= kSenders; ++id) EXPECT_EQ(received[id], sent[id]);
    EXPECT_GE(overlaps, kOverlaps);
}

// The host destroys a context while its create runs. Before the destroy's handler has returned,
// the create fails and the host creates the id again: the destroy takes away only the registration
// that it found, and the context that the host created last stays known.
TEST(GvcpThreads, ADestroyThatEndsAfterItsIdWasCreatedAgainLeavesTheLaterContext) {
    test::GvcpRig rig;
    rig.Open();
    std::mutex sent_lock;
    std::vector<Bytes> sent;
    rig.port.send = [&](gvcp::bytes chunks) {
        const std::scoped_lock lock(sent_lock);
        sent.push_back(test::Join(chunks));
    };
    const Bytes create = Words({16, 2, 2, 0});

    std::promise<void> first_inside;
    std::promise<void> first_fails;
    const std::future<void> first_is_inside = first_inside.get_future();
    const std::future<void> first_may_fail = first_fails.get_future();
    std::atomic<int> creates = 0;
    rig.on_create = [&](std::uint32_t) {
        if (creates++ > 0) return gvcp::status::success;
        first_inside.set_value();
        first_may_fail.wait();
        return gvcp::status::generic_error;
    };
    std::jthread first([&] { rig.Deliver(create); });
    first_is_inside.wait();
    rig.on_destroy = [&](std::uint32_t) {
        first_fails.set_value();
        first.join();
        rig.Deliver(create);
        return gvcp::status::success;
    };
    rig.Deliver(Words({12, 2, 3}));
    rig.Deliver(Words({20, 2, 4, 1, 0xaa}));

    EXPECT_EQ(creates, 2);
    EXPECT_THAT(sent, testing::ElementsAre(Words({16, 2, 0x82, 0x81}), Words({16, 2, 0x82, 0}),
                                           Words({16, 2, 0x83, 0}), Words({16, 2, 0x84, 0})));
}

}  // namespace
