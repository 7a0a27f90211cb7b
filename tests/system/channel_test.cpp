#include <thread>

#include "tests/system/session.h"

namespace {

using test::Hex;
using testing::ElementsAre;
using WriteStep = standin::Client::WriteStep;

class Channel : public Session {
protected:
    Channel() {
        client_.on_packet = [this](auto packet) { packets_.push_back(test::Join(packet)); };
        client_.Open();
    }

    static Bytes Hello(std::uint32_t context) { return Host::Chunks(context, 0, {}).front(); }

    /// Runs `step` here, or on a thread of its own while this one waits.
    template <class Step>
    static void RunOn(bool another_thread, Step step) {
        if (another_thread) {
            std::thread(step).join();
        } else {
            step();
        }
    }

    std::vector<Bytes> packets_;
};

TEST_F(Channel, AnswersHelloAndConfirmAtTheNextPoll) {
    EXPECT_EQ(client_.Poll(), 21U);
    client_.Deliver(Hex("0c00 0000  07000000 00 00 0000"));
    client_.Deliver(Hex("1800 0000  07000000 01 00 0100  00000000 0c000000 02000000"));
    EXPECT_TRUE(packets_.empty());

    EXPECT_EQ(client_.Poll(), 0U);
    EXPECT_THAT(packets_, ElementsAre(Hex("2800 0000  07000000 80 00 0200  00000000"
                                          "00000000 0c000000 00000000  00000000 0c000000 02000000"),
                                      Hex("1000 0000  07000000 81 00 0000  00000000")));
    EXPECT_EQ(client_.Poll(), 21U);
}

TEST_F(Channel, DropsEmptyBlocksOtherChannelsAndDataAfterClose) {
    const Bytes hello = Hello(1);
    client_.Deliver(std::span(hello).first(0));
    for (const int other : {Client::kChannel + 1, Client::kChannel + 0x100}) {
        client_.Deliver(hello, static_cast<std::uint16_t>(other));
    }
    client_.DeliverNoData(static_cast<std::uint16_t>(hello.size()));  // Empty whatever its length.
    EXPECT_EQ(client_.Poll(), 21U);

    client_.Close();
    client_.Deliver(hello);
    EXPECT_EQ(client_.Poll(), 21U);
}

TEST_F(Channel, AFullChannelLosesAndRepeatsNothing) {
    std::uint32_t sent = 0;
    for (const auto step :
         {WriteStep::kReserve, WriteStep::kHeader, WriteStep::kAppend, WriteStep::kFlush}) {
        for (int i = 0; i < 3; ++i) client_.Deliver(Hello(sent++));
        client_.refuses_write = [&](WriteStep at) {
            return at == step && packets_.size() == sent - 2;
        };
        EXPECT_EQ(client_.Poll(), 30U);
        EXPECT_EQ(client_.Poll(), 30U);
        client_.refuses_write = nullptr;
        EXPECT_EQ(client_.Poll(), 0U);
    }
    ASSERT_EQ(packets_.size(), sent);
    for (std::uint32_t i = 0; i < sent; ++i) EXPECT_EQ(test::WordAt(packets_[i], 4), i);
}

// The client closes, and may open again, from inside a write or while another thread is in one.
TEST_F(Channel, NoWriteFollowsACloseDuringAWrite) {
    for (const bool on_another_thread : {false, true}) {
        for (const bool reopen : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "another thread " << on_another_thread << ", reopen " << reopen);
            client_.Open();
            packets_.clear();
            for (std::uint32_t i = 0; i < 3; ++i) client_.Deliver(Hello(i));
            bool closed = false;
            int late_writes = 0;
            const auto close = [&] {
                closed = client_.Close() == 0;
                if (reopen) client_.Open();
            };
            client_.refuses_write = [&](WriteStep step) {
                if (closed && step == WriteStep::kReserve) ++late_writes;
                if (!closed && step == WriteStep::kFlush) RunOn(on_another_thread, close);
                return false;
            };
            EXPECT_EQ(client_.Poll(), 0U);
            EXPECT_TRUE(closed);
            EXPECT_EQ(late_writes, 0);
            EXPECT_EQ(packets_.size(), 1U);
            client_.refuses_write = nullptr;
            EXPECT_EQ(client_.Poll(), 21U);
            client_.Close();
        }
    }
}

// The client opens again without a close, on the writing thread or on another. The client ends
// the test if a frame goes on through the write context of another open than the one that reserved
// it.
TEST_F(Channel, AWriteThatASecondOpenInterruptsEndsWhereItBegan) {
    for (const bool on_another_thread : {false, true}) {
        for (const auto step : {WriteStep::kReserve, WriteStep::kHeader, WriteStep::kAppend}) {
            SCOPED_TRACE(testing::Message() << "another thread " << on_another_thread << ", step "
                                            << static_cast<int>(step));
            client_.Open();
            packets_.clear();
            for (std::uint32_t i = 0; i < 2; ++i) client_.Deliver(Hello(i));
            bool reopened = false;
            const auto reopen = [&] { reopened = client_.Open() == 0; };
            client_.refuses_write = [&](WriteStep at) {
                if (at == step && !reopened) RunOn(on_another_thread, reopen);
                return false;
            };
            EXPECT_EQ(client_.Poll(), 0U);
            EXPECT_TRUE(reopened);
            EXPECT_EQ(packets_.size(), 1U);
            client_.refuses_write = nullptr;
            EXPECT_EQ(client_.Poll(), 21U);
        }
    }
}

TEST_F(Channel, APollFromInsideAWriteRepeatsNothing) {
    client_.refuses_write = [&](WriteStep) { return client_.Poll() != 21; };
    client_.Deliver(Hello(1));
    EXPECT_EQ(client_.Poll(), 0U);
    EXPECT_EQ(packets_.size(), 1U);
}

}  // namespace
