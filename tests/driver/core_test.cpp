#include <cwchar>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "driver/client/client_error.h"
#include "driver/client/connection_file.h"
#include "driver/client/link.h"
#include "driver/core/channel_manager.h"
#include "driver/core/outgoing_data.h"
#include "tests/support/bytes.h"
#include "tests/support/failing_allocator.h"

namespace {

using test::Bytes;
using test::Join;
using test::Words;
using testing::ElementsAre;
using testing::ThrowsMessage;
using Token = BufferList::Token;

std::vector<Bytes> Drain(IWebrtcDataPacket& queue) {
    std::vector<Bytes> packets;
    for (; !queue.GetPacket().empty(); queue.PopPacket())
        packets.push_back(Join(queue.GetPacket()));
    return packets;
}

TEST(BufferList, QueuesABufferOnlyWhenItIsFilledExactly) {
    BufferList list(/*blocking=*/false);
    list.Pop();

    Token token = list.Reserve(8);
    EXPECT_EQ(list.Reserve(8), Token::kNone);
    EXPECT_TRUE(list.Write(token, Bytes(5)));
    EXPECT_FALSE(list.Commit(token));
    EXPECT_TRUE(list.Commit(list.Reserve(0)));

    token = list.Reserve(8);
    EXPECT_TRUE(list.Write(token, Words({1, 2})));
    EXPECT_FALSE(list.Write(token, Bytes(1)));
    EXPECT_TRUE(list.Get(100).empty());
    EXPECT_TRUE(list.Commit(token));
    EXPECT_EQ(Join(list.Get(100)), Words({1, 2}));
}

// The writer waits for the reader to be on its way into each `Get`, and then a while longer.
TEST(BufferList, ABlockingReaderWakesForDataAndForAbort) {
    BufferList list(/*blocking=*/true);
    const SimpleEvent reading = win32::make_event(/*auto_reset=*/true);
    const std::jthread writer([&] {
        reading.Wait();
        Sleep(50);
        const Token token = list.Reserve(1);
        list.Write(token, Bytes{7});
        list.Commit(token);
        reading.Wait();
        Sleep(50);
        list.Abort();
    });
    reading.Set();
    EXPECT_THAT(list.Get(100), ElementsAre(7));
    list.Pop();
    reading.Set();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(list.Get(100).empty());
}

TEST(WriteQueue, RefusesToRemoveWhatIsNotThere) {
    WriteQueue queue;
    EXPECT_THAT([&] { queue.Remove(1); },
                ThrowsMessage<std::out_of_range>("WriteQueue::Remove(): queue is empty"));
    EXPECT_FALSE(queue.AddBuffer(2));
    ASSERT_TRUE(queue.LockForWrite() && queue.AddBuffer(2) && queue.Append(Bytes(2)));
    EXPECT_FALSE(queue.Unlock());
    EXPECT_TRUE(queue.IsEmpty());
    ASSERT_TRUE(queue.Finish() && queue.Unlock());
    EXPECT_THAT([&] { queue.Remove(3); },
                ThrowsMessage<std::out_of_range>("WriteBuf::Remove(): count is out of range"));
}

TEST(OutgoingData, AMessageIsQueuedWholeOrNotAtAll) {
    const Bytes message = Words({1, 2, 3, 4, 5});
    LumoraOutgoingData queue(8);
    for (std::size_t n = 0;; ++n) {
        bool pushed = false;
        {
            const test::FailingAllocator allocator(n);
            pushed = queue.PushPacket(message);
            ASSERT_NE(pushed, allocator.Fired());
        }
        if (pushed) break;
        // Another thread would wait for ever if the queue had been left locked.
        std::jthread([&] { queue.PushPacket(Words({9})); }).join();
        EXPECT_THAT(Drain(queue), ElementsAre(Words({9})));
    }
    EXPECT_THAT(Drain(queue), ElementsAre(Words({1, 2}), Words({3, 4}), Words({5})));
}

TEST(ChannelManager, AnswersFalseBeforeTheConfirmAndFailsCommandsAfterTheClose) {
    struct ClosedDriver : IWebrtcDriverManager {
        std::shared_ptr<IWebrtcInstanceManager> GetInstanceManager() override { return nullptr; }
        std::shared_ptr<IWebrtcChannelManager> GetChannelManager() override { return nullptr; }
        void ZNPPacketReceive(std::span<const std::uint8_t>) override {}
        std::uint32_t GetZNPWindow() override { return 0; }
        bool ZNPPacketSend(std::span<const std::uint8_t> chunks) override {
            last = Join(chunks);
            ++pushes;
            return has_room;
        }
        Bytes last;
        int pushes = 0;
        bool has_room = true;
    };
    const auto driver = std::make_shared<ClosedDriver>();
    LumoraChannelManager channel(driver);
    EXPECT_FALSE(channel.OnOutgoingData(1, Bytes(1)));
    EXPECT_FALSE(channel.OnGvcpStatusC2H(1, {}));
    EXPECT_TRUE(driver->last.empty());

    for (const Bytes& chunk :
         {Words({12, 0, 0}), Words({24, 0, 0x10001, 0, 12, 0}), Words({16, 1, 2, 0})}) {
        EXPECT_TRUE(channel.OnIncomingData(chunk));
    }
    EXPECT_EQ(driver->last, Words({16, 1, 0x82, 0x81}));
    driver->has_room = false;
    EXPECT_FALSE(channel.OnOutgoingData(1, Bytes(1)));

    // The queue takes all of a message or none: its three chunks go in one push.
    driver->has_room = true;
    driver->pushes = 0;
    EXPECT_TRUE(channel.OnOutgoingData(1, Bytes(9000)));
    EXPECT_EQ(driver->pushes, 1);
    EXPECT_EQ(driver->last.size(), 3 * 4 + 8 + 4 + 9000U);
}

TEST(ClientError, TellsItsCodeInHexadecimal) {
    EXPECT_STREQ(ClientError(ClientStatus::kInvalidParameter).what(), "Client Error: 0x00000413");
}

// What an entry point gives the client for each exception that its handler lets out.
TEST(ClientError, AnEntryPointTellsTheStatusOfWhatWasThrown) {
    const auto status_of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return StatusOfCaughtException("test");
        }
    };
    EXPECT_EQ(status_of(ClientError(ClientStatus::kWrongDataSize)), ClientStatus::kWrongDataSize);
    EXPECT_EQ(status_of(std::bad_alloc()), ClientStatus::kOutOfMemory);
    EXPECT_EQ(status_of(std::bad_array_new_length()), ClientStatus::kOutOfMemory);
    EXPECT_EQ(status_of(std::length_error("vector")), ClientStatus::kFailure);
    EXPECT_EQ(status_of(std::out_of_range("queue")), ClientStatus::kFailure);
    EXPECT_EQ(status_of(7), ClientStatus::kFailure);
}

TEST(ConnectionFile, TheTokenIsNinePiecesAtMostAndMustFit) {
    // Every key has a value: its last character.
    static void* const settings[] = {
        nullptr, nullptr,
        reinterpret_cast<void*>(+[](const char*, const char* key, const char*, char* buffer, int) {
            *buffer = std::string_view(key).back();
        })};
    static const client::LibraryLookup libraries{{}, [](const char*, int, void** table) {
                                                     *table = const_cast<void**>(settings);
                                                     return 0;
                                                 }};
    SetHostLibraryTable(&libraries);
    client::FetchModuleTables();

    char token[10] = {};
    read_event_hub_token(token, 9);
    EXPECT_STREQ(token, "");
    read_event_hub_token(token, 10);
    EXPECT_STREQ(token, "123456789");
}

// A client that fills the buffer to its end leaves the name unended.
TEST(ConnectionFile, TheHostAgentEndsInsideItsBuffer) {
    static void* settings[17] = {};
    settings[16] = reinterpret_cast<void*>(+[](wchar_t* buffer, std::uint32_t capacity) {
        std::wmemset(buffer, L'h', capacity);
        return 0;
    });
    static const client::LibraryLookup libraries{{}, [](const char*, int, void** table) {
                                                     *table = settings;
                                                     return 0;
                                                 }};
    SetHostLibraryTable(&libraries);
    client::FetchModuleTables();

    EXPECT_EQ(read_host_agent_identifier(), std::wstring(512, L'h'));
}

}  // namespace
