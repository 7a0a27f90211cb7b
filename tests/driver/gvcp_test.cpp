#include <gmock/gmock.h>

#include "tests/driver/gvcp_rig.h"
#include "tests/support/failing_allocator.h"

namespace {

using gvcp::status;
using test::Bytes;
using test::Hex;
using test::Join;
using test::Words;
using testing::ElementsAre;
using testing::IsEmpty;

/// A message as chunks of 4096 bytes, back to back.
Bytes Chunks(const Bytes& message) {
    Bytes chunks;
    for (std::size_t at = 0; at < message.size(); at += 4092) {
        const auto payload = std::span(message).subspan(at);
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(payload.size(), 4092));
        chunks = Join(chunks, Words({(size + 4) | (size < payload.size() ? 0x10000 : 0)}),
                      payload.first(size));
    }
    return chunks;
}

Bytes Response(std::uint32_t id, std::uint32_t command, std::uint32_t result) {
    return Words({16, id, 0x80 | command, result});
}

const Bytes kHello = Words({9, 0});
const Bytes kConfirm = Words({9, 0x20001, 0, 12, 0, 0, 12, 2});
const Bytes kHelloResponse = Words({9, 0x10080, 0, 0, 12, 0});
const Bytes kConfirmResponse = Words({9, 0x81, 0});
const Bytes kOffer = Words({40, 9, 0x20080, 0, 0, 12, 0, 0, 12, 2});

class Gvcp : public testing::Test, protected test::GvcpRig {
protected:
    Gvcp() {
        port.send = [this](gvcp::bytes chunks) { sent_.push_back(Join(chunks)); };
        on_data = [this](std::uint32_t, gvcp::bytes data) { delivered_.push_back(Join(data)); };
        on_create = [this](std::uint32_t id) { return created_.push_back(id), result; };
        on_destroy = [this](std::uint32_t id) { return destroyed_.push_back(id), result; };
    }

    /// Gives all that the endpoint sends in answer to a message.
    Bytes Exchange(const Bytes& message) {
        sent_.clear();
        Deliver(Chunks(message));
        Bytes answer;
        for (const Bytes& chunks : sent_) answer = Join(answer, chunks);
        return answer;
    }

    /// Tells the state by what the endpoint accepts, which changes it.
    int ProbeState() {
        if (IsOpen()) return 3;
        Exchange(kConfirmResponse);
        if (IsOpen()) return 2;
        return Exchange(kConfirm) == Response(9, 1, 0) ? 1 : 0;
    }

    bool IsOpen() {
        return gvcp::guarded([&] { return endpoint.send_status(0, {}), status::success; }) !=
               status::invalid_state;
    }

    void EnterState(int state) {
        Exchange(kHello);
        if (state == 0) Exchange(Words({9, 3}));
        if (state == 2) Exchange(kHelloResponse);
        if (state == 3) Exchange(kConfirm);
    }

    /// How a message reaches the endpoint: whole, or so that the endpoint has to give up its body.
    enum class Arrival { kWhole, kAfterTooManyChunks, kWithoutMemory };

    Bytes Exchange(const Bytes& message, Arrival arrival) {
        sent_.clear();
        if (arrival == Arrival::kAfterTooManyChunks) {
            // The message's own chunk, and then more than the endpoint takes.
            Bytes chunk = Chunks(message);
            chunk[2] = 1;
            port.on_receive(chunk);
            chunk = Join(Words({0x11000}), Bytes(4092));
            for (std::size_t i = 1; i < gvcp::incoming_packet::max_chunks; ++i) {
                port.on_receive(chunk);
            }
            chunk[2] = 0;
            port.on_receive(chunk);
        } else if (arrival == Arrival::kWithoutMemory) {
            // Longer than any memory that the endpoint keeps from one message to the next.
            const Bytes chunks = Chunks(Join(message, Bytes(300'000)));
            const test::FailingAllocator allocator(0);
            Deliver(chunks);
            EXPECT_TRUE(allocator.Fired());
        } else {
            return Exchange(message);
        }
        Bytes answer;
        for (const Bytes& chunks : sent_) answer = Join(answer, chunks);
        return answer;
    }

    std::vector<Bytes> sent_;
    std::vector<Bytes> delivered_;
    std::vector<std::uint32_t> created_;
    std::vector<std::uint32_t> destroyed_;
};

TEST_F(Gvcp, FollowsItsStateTable) {
    const struct {
        Bytes message;
        std::array<Bytes, 4> answer;
        std::array<int, 4> next_state;
    } rows[] = {
        {kHello, {kOffer, kOffer, kOffer, kOffer}, {1, 1, 1, 1}},
        {kConfirm,
         {Response(9, 1, 0x85), Response(9, 1, 0), Response(9, 1, 0x85), Response(9, 1, 0x85)},
         {0, 3, 0, 3}},
        {kHelloResponse, {}, {0, 2, 2, 3}},
        {kConfirmResponse, {}, {0, 1, 3, 3}},
        {Words({9, 0x81, 0x80}), {}, {0, 1, 2, 3}},
        {Words({9, 0x81, 0xff7f}), {}, {0, 1, 3, 3}},
        {Words({9, 0x06}), {}, {0, 1, 2, 3}},
        // Unknown, though their low bits name a confirm.
        {Words({9, 0x41, 0}), {}, {0, 1, 2, 3}},
        {Words({9, 0xc1, 0}), {}, {0, 1, 2, 3}},
    };
    for (int state = 0; state < 4; ++state) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "state " << state << ", row " << &row - rows);
            EnterState(state);
            EXPECT_EQ(Exchange(row.message), row.answer[state]);
            EXPECT_EQ(ProbeState(), row.next_state[state]);
        }
        for (std::uint32_t command = 2; command <= 5; ++command) {
            EnterState(state);
            const std::uint32_t id = 10 + command;
            EXPECT_EQ(Exchange(Words({id, command, 0})), Response(id, command,
                                                                  state < 3      ? 0x85
                                                                  : command == 2 ? 0
                                                                                 : 0x82));
            EXPECT_EQ(ProbeState(), state < 3 ? 0 : 3);
        }
    }
}

// A request whose body the endpoint gave up is not carried out: only its header is known.
TEST_F(Gvcp, AnswersEachContextCommandWithItsStatus) {
    using enum Arrival;
    Open();
    created_.clear();
    const struct {
        Bytes message;
        std::uint32_t result;
        Arrival arrival = kWhole;
    } rows[] = {
        {Words({2, 2, 1}), 0x86},
        {Words({2, 2, 3}), 0x86},
        {Words({2, 2, 4}), 0x84},
        {Words({2, 2, 0x100}), 0x84},  // Its low byte names a type that is offered.
        {Words({1, 2, 2}), 0x81},
        {Words({2, 2}), 0},  // The missing type reads as 0.
        {Words({1, 4, 0}), 0x84},
        {Words({1, 4, 5, 0xaabbccdd}), 0x83},
        {Words({1, 4, 0xffffffff}), 0x83},
        {Hex("01000000 04000000 0500"), 0x83},  // The message ends inside the length.
        {Words({1, 4, 3, 0xaabbccdd}), 0},
        {Words({1, 5, 0x81}), 0},
        {Words({5, 2, 0}), 0},
        {Words({3, 2, 0}), 0x84, kAfterTooManyChunks},
        {Words({4, 2, 0}), 0x81, kWithoutMemory},
        {Words({1, 3}), 0x84, kAfterTooManyChunks},
        {Words({5, 3}), 0x81, kWithoutMemory},
        {Words({3, 5, 0}), 0x82},
        {Words({4, 5, 0}), 0x82},
        {Words({5, 5, 0}), 0},
        {Words({1, 4, 1, 0x40}), 0},
        {Words({1, 3}), 0},
        {Words({1, 4, 1, 0}), 0x82},
        {Words({0xffffffff, 2, 0}), 0},
        {Words({0xffffffff, 3}), 0x82},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Exchange(row.message, row.arrival),
                  Response(test::WordAt(row.message, 0), row.message[4], row.result))
            << "row " << &row - rows;
    }
    EXPECT_THAT(delivered_, ElementsAre(Hex("ddccbb"), Hex("40")));
    EXPECT_THAT(created_, ElementsAre(2, 5, 0xffffffff));
    EXPECT_THAT(destroyed_, ElementsAre(1));
}

TEST_F(Gvcp, AHandlersFailureLeavesNoRegistration) {
    Open();
    result = status{0x99};
    EXPECT_EQ(Exchange(Words({2, 2, 0})), Response(2, 2, 0x99));
    EXPECT_EQ(Exchange(Words({1, 3})), Response(1, 3, 0x99));
    for (const std::uint32_t id : {1, 2})
        EXPECT_EQ(Exchange(Words({id, 5})), Response(id, 5, 0x82));

    result = status{0x7f};
    EXPECT_EQ(Exchange(Words({2, 2, 0})), Response(2, 2, 0x7f));
    on_data = [](std::uint32_t, gvcp::bytes) { throw std::runtime_error("handler"); };
    EXPECT_EQ(Exchange(Words({2, 4, 1, 0})), Response(2, 4, 0x81));
}

// While its handler runs, the host destroys the context and creates it again. The first create
// then fails: the registration that the second made stays.
TEST_F(Gvcp, ACreateThatFailsLeavesTheRegistrationOfALaterCreate) {
    Open();
    int creates = 0;
    on_create = [&](std::uint32_t) {
        if (++creates > 1) return status::success;
        Deliver(Chunks(Words({2, 3})));
        Deliver(Chunks(Words({2, 2, 0})));
        return status::generic_error;
    };
    EXPECT_EQ(Exchange(Words({2, 2, 0})),
              Join(Response(2, 3, 0), Response(2, 2, 0), Response(2, 2, 0x81)));
    EXPECT_EQ(Exchange(Words({2, 4, 1, 0})), Response(2, 4, 0));
    EXPECT_EQ(creates, 2);
}

TEST_F(Gvcp, NegotiatesOnlyTypesThatBothSidesName) {
    const struct {
        std::uint32_t count;
        Bytes records;
        std::uint32_t result;
    } rows[] = {
        {1, Words({0, 7}), 0x84},
        {1, Words({0, 13, 0}), 0x84},
        {1, Words({5, 0xffffffff}), 0x83},
        {2, Words({5, 8, 0, 12, 2}), 0},  // A record may be its head alone.
        {1, Words({0, 12, 4}), 0},        // The first type past the known ones is ignored.
        {4, Words({5, 20, 0, 12, 0, 0, 12, 9, 0, 12, 1, 0, 12, 2}), 0},
    };
    for (const auto& row : rows) {
        Exchange(kHello);
        EXPECT_EQ(Exchange(Join(Words({9, row.count << 16 | 1}), row.records)),
                  Response(9, 1, row.result));
    }
    EXPECT_EQ(Exchange(Words({1, 2, 0})), Response(1, 2, 0x86));
    EXPECT_EQ(Exchange(Words({1, 2, 1})), Response(1, 2, 0x86));
    EXPECT_EQ(Exchange(Words({1, 2, 2})), Response(1, 2, 0));

    // A new greeting offers everything again and keeps the contexts. A faulty hello response
    // changes nothing.
    EXPECT_EQ(Exchange(kHello), kOffer);
    Exchange(Words({9, 0x20080, 0, 0, 12, 1, 0, 7}));
    Exchange(Words({9, 0x20001, 0, 12, 0, 0, 12, 1}));
    EXPECT_EQ(Exchange(Words({1, 5})), Response(1, 5, 0));
    EXPECT_EQ(Exchange(Words({2, 2, 1})), Response(2, 2, 0x86));
    EXPECT_EQ(Exchange(Words({2, 2, 0})), Response(2, 2, 0));
}

TEST_F(Gvcp, CutsAndReassemblesAtEveryChunkBoundary) {
    Open();
    endpoint.send_context_data(7, Bytes(5000, 0xaa));
    EXPECT_EQ(sent_.back(), Join(Hex("0010 0100  07000000 04 00 0000  88130000"), Bytes(4080, 0xaa),
                                 Hex("9c03 0000"), Bytes(920, 0xaa)));

    for (const std::uint32_t size : {1, 4079, 4080, 4081, 8172, 8173, 300'000, 2}) {
        const Bytes data = test::Pattern(size);
        const Bytes message = Join(Words({1, 4, size}), data);
        endpoint.send_context_data(1, data);
        EXPECT_TRUE(sent_.back() == Chunks(message)) << size;
        EXPECT_EQ(Exchange(message), Response(1, 4, 0));
        EXPECT_TRUE(delivered_.back() == data) << size;
    }

    // Only bit 0 of the flags tells that more chunks follow.
    const Bytes data = test::Pattern(5000);
    Bytes chunks = Chunks(Join(Words({1, 4, 5000}), data));
    chunks[2] |= 0xfe;
    chunks[4096 + 2] |= 0xfe;
    sent_.clear();
    Deliver(chunks);
    EXPECT_THAT(sent_, ElementsAre(Response(1, 4, 0)));
    EXPECT_TRUE(delivered_.back() == data);
}

TEST_F(Gvcp, DeliversNoByteThatDidNotArriveInAChunk) {
    Open();
    port.on_receive(Words({0x10014, 1, 4, 4090, 0xaaaaaaaa}));  // Not the last, and yet short.
    port.on_receive(Join(Words({24}), Bytes(20, 0xbb)));
    EXPECT_EQ(sent_.back(), Response(1, 4, 0x83));

    port.on_receive(Join(Words({5000, 1, 4, 4081}), Bytes(4984)));  // Longer than a chunk.
    EXPECT_EQ(sent_.back(), Response(1, 4, 0x83));
    EXPECT_THAT(delivered_, IsEmpty());
}

TEST_F(Gvcp, GivesUpAMessageOfTooManyChunks) {
    Open();
    Bytes chunk = Join(Words({0x11000, 1, 4, 1}), Bytes(4080));
    for (const int count : {16'384, 16'385, 40'000}) {
        chunk[2] = 1;
        for (int i = 1; i < count; ++i) port.on_receive(chunk);
        chunk[2] = 0;
        port.on_receive(chunk);
        EXPECT_EQ(sent_.back(), Response(1, 4, count == 16'384 ? 0 : 0x84));
    }
    EXPECT_EQ(Exchange(Words({1, 4, 1, 0})), Response(1, 4, 0));
}

TEST_F(Gvcp, SendsOnlyWhenOpenAndCompletesAStatusOnce) {
    EXPECT_THAT([&] { endpoint.send_context_data(1, Bytes(1)); },
                testing::ThrowsMessage<gvcp::exception>(
                    "the requested command is not valid for the current state."));
    EXPECT_THAT(sent_, IsEmpty());

    Open();
    const auto slot = endpoint.send_status(6, status::generic_error);
    EXPECT_EQ(sent_.back(), Words({16, 6, 5, 0x81}));
    EXPECT_THAT(Exchange(Words({6, 0x85, 0x82})), IsEmpty());
    EXPECT_EQ(slot->received(), status::invalid_context);
    EXPECT_EQ(endpoint.send_status(6, {}), slot);

    std::vector<status> completions;
    slot->on_complete([&](status value) { completions.push_back(value); });
    for (const std::uint32_t value : {1, 2}) Exchange(Words({6, 0x85, value}));
    EXPECT_THAT(completions, ElementsAre(status{1}));
    EXPECT_NE(endpoint.send_status(6, {}), slot);
}

TEST(GvcpEndpoint, RefusesAChunkSizeThatItsLengthFieldCannotState) {
    EXPECT_NO_THROW(test::GvcpRig(0xfffb));
    EXPECT_THROW(test::GvcpRig(0xfffc), gvcp::exception);
}

TEST(GvcpEndpoint, SurvivesTheFailureOfAnyOneAllocation) {
    const Bytes data = test::Pattern(9000);
    const Bytes script[] = {Chunks(kHello), Chunks(kConfirm), Chunks(Words({2, 2, 2})),
                            Chunks(Join(Words({2, 4, 9000}), data)), Chunks(Words({2, 3}))};
    const Bytes next_message = Chunks(Join(Words({1, 4, 9000}), data));

    bool fired = true;
    for (std::size_t n = 0; fired; ++n) {
        const std::size_t blocks = test::FailingAllocator::LiveBlocks();
        {
            test::GvcpRig rig;
            int deliveries = 0;
            rig.on_data = [&](std::uint32_t id, gvcp::bytes received) {
                EXPECT_TRUE(std::ranges::equal(received, data)) << n;
                deliveries += id == 1;
                rig.endpoint.send_context_data(id, received);
                rig.endpoint.send_status(id, status::success);
            };
            {
                const test::FailingAllocator allocator(n);
                for (const Bytes& message : script) {
                    gvcp::guarded([&] { return rig.Deliver(message), status::success; });
                }
                fired = allocator.Fired();
                ASSERT_TRUE(fired || n > 10);
            }
            rig.Open();
            rig.Deliver(next_message);
            EXPECT_EQ(deliveries, 1) << n;
        }
        EXPECT_EQ(test::FailingAllocator::LiveBlocks(), blocks) << n;
    }
}

}  // namespace
