#include <gmock/gmock.h>

#include "driver/pipes/pipe_ends.h"
#include "driver/pipes/pipe_thread.h"
#include "driver/pipes/webrtc_pipe.h"
#include "driver/win32/lumora_util.h"
#include "tests/support/bytes.h"
#include "tests/support/failing_allocator.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

std::string NewPipeName() {
    return R"(\\.\pipe\lumora_test_)" + LumoraUtil::CreateGuid();
}

Handle ThisProcess() {
    return Handle(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()));
}

/// Another process: this program, held suspended until it is ended. Its job ends it with this
/// process, however that ends: it may hold this process's output, and the test's runner waits for
/// that to close.
class OtherProcess {
public:
    OtherProcess() {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            return;
        }
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        std::wstring command_line = L"test --gtest_filter=-*";  // Were it to run, it runs nothing.
        if (CreateProcessW(path, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                           nullptr, nullptr, &startup, &started)) {
            process_.reset(started.hProcess);
            CloseHandle(started.hThread);
            if (!AssignProcessToJobObject(job_.get(), process_.get())) End();
        }
    }
    ~OtherProcess() { End(); }

    Handle Duplicate() const {
        Handle copy;
        DuplicateHandle(GetCurrentProcess(), process_.get(), GetCurrentProcess(), copy.put(), 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        return copy;
    }
    void End() const {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 10'000);
    }

private:
    const Handle job_{CreateJobObjectW(nullptr, nullptr)};
    Handle process_;
};

/// Notes each event: "+" for a connect, "-" for a disconnect, and a message as its text.
class Recorder : public WebrtcPipe {
public:
    bool Say(const std::string& text) { return Write(test::Join(text)); }
    std::vector<std::string> events;

private:
    bool OnPipeMessageRead(std::span<const std::uint8_t> message) override {
        events.emplace_back(message.begin(), message.end());
        if (events.back() == "throw") throw std::runtime_error("callback");
        return true;
    }
    void OnPipeConnected() override { events.emplace_back("+"); }
    void OnPipeDisconnected() override { events.emplace_back("-"); }
};

/// Makes a fatal failure in a helper end the test at once, as it would in the test's body: the
/// test would otherwise go on with what the helper did not make.
class FatalFailuresEndTheTest : public testing::EmptyTestEventListener {
public:
    FatalFailuresEndTheTest() { Listeners().Append(this); }
    ~FatalFailuresEndTheTest() override { Listeners().Release(this); }

private:
    static testing::TestEventListeners& Listeners() {
        return testing::UnitTest::GetInstance()->listeners();
    }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.fatally_failed()) throw testing::AssertionException(result);
    }
};

/// The test's own thread polls, so that nothing depends on timing.
class Pipes : public testing::Test {
protected:
    Pipes() {
        server_.CreateServerPipe(name_, nullptr, /*first_instance=*/true, 1);
        set_.Add(server_.GetConnection());
    }

    /// Polls until no event of the ends is signalled, as the pipe thread would: only what a
    /// signalled event calls for. A connection that spins fails the test. The handles are asked for
    /// before each wait, as the set does.
    static void Settle(PipeConnectionSet& set, std::initializer_list<const WebrtcPipe*> ends) {
        for (int polls = 0;; ++polls) {
            std::vector<HANDLE> handles;
            for (const WebrtcPipe* end : ends) {
                if (!end) continue;
                const auto connection = end->GetConnection();
                ASSERT_TRUE(connection);
                handles.push_back(connection->ReadEvent());
                handles.push_back(connection->WriteEvent());
            }
            if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                       100) == WAIT_TIMEOUT) {
                return;
            }
            ASSERT_TRUE(set.Poll(0));
            ASSERT_LT(polls, 200);
        }
    }

    void Settle() { Settle(set_, {&server_, client_.get()}); }

    /// Puts a new server into the set, and gives a plain client of it, which needs no poll: what it
    /// writes waits in the pipe until the server reads it. Empty when either cannot be had.
    static Handle ServeInSet(Recorder& server, PipeConnectionSet& set) {
        const std::string name = NewPipeName();
        if (!server.CreateServerPipe(name, nullptr, /*first_instance=*/true, 1) ||
            !set.Add(server.GetConnection())) {
            return {};
        }
        return Handle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    }

    static bool Say(const Handle& client, std::string_view text) {
        DWORD written = 0;
        return WriteFile(client.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                         nullptr);
    }

    void ConnectClient() {
        client_ = std::make_unique<Recorder>();
        ASSERT_TRUE(client_->CreateClientPipe(name_, 10'000));
        set_.Add(client_->GetConnection());
    }

    void CloseClient() {
        set_.Remove(client_->GetConnection());
        client_.reset();
    }

    const FatalFailuresEndTheTest fatal_failures_end_the_test_;
    const std::string name_ = NewPipeName();
    PipeConnectionSet set_;
    Recorder server_;
    std::unique_ptr<Recorder> client_;
};

TEST_F(Pipes, MessagesWaitForThePeerAndArriveWhole) {
    const std::string large(70'000, 'x');
    server_.Say("early");
    server_.Say(large);
    Settle();
    ConnectClient();
    for (const std::string& text :
         {large, std::string("throw"), std::string(), std::string("end")}) {
        client_->Say(text);
    }
    Settle();
    EXPECT_THAT(client_->events, ElementsAre("+", "early", large));
    EXPECT_THAT(server_.events, ElementsAre("+", large, "throw", "", "end"));

    EXPECT_FALSE(server_.CreateServerPipe(NewPipeName(), nullptr, true, 1));
    EXPECT_FALSE(Recorder().CreateServerPipe(name_, nullptr, true, 1));
    EXPECT_FALSE(Recorder().CreateClientPipe(NewPipeName(), 1));
    EXPECT_FALSE(Recorder().Say("no pipe"));
}

TEST_F(Pipes, ADisconnectDropsQueuedAndHalfReceivedMessages) {
    ConnectClient();
    Settle();
    const auto server = server_.GetConnection();
    client_->Say(std::string(100'000, 'h'));
    client_->GetConnection()->PollWrite();
    ASSERT_EQ(WaitForSingleObject(server->ReadEvent(), 10'000), WAIT_OBJECT_0);
    server->PollRead();  // It now holds the message's first part.
    server_.Say(std::string(100'000, 'w'));
    server_.Say("queued");
    server->PollWrite();  // And a write is under way.
    CloseClient();
    Settle();

    server_.Say("after");
    ConnectClient();
    client_->Say("fresh");
    Settle();
    EXPECT_THAT(server_.events, ElementsAre("+", "-", "+", "fresh"));
    EXPECT_THAT(client_->events, ElementsAre("+", "after"));
}

TEST_F(Pipes, SignalsWithoutACompletionNeitherSpinNorStall) {
    ConnectClient();
    const auto server = server_.GetConnection();
    server->PollRead();
    const std::string large(100'000, 'x');
    server_.Say(large);
    for (int i = 0; i < 3; ++i) {  // The client is not polled, so neither operation can end.
        SetEvent(server->ReadEvent());
        SetEvent(server->WriteEvent());
        server->PollRead();
        server->PollWrite();
    }
    client_->Say("answer");
    Settle();
    EXPECT_THAT(client_->events, ElementsAre("+", large));
    EXPECT_THAT(server_.events, ElementsAre("+", "answer"));
}

TEST_F(Pipes, AnUnexpectedErrorIsOneDisconnect) {
    struct Exposed : PipeConnection {
        static HANDLE PipeOf(PipeConnection& connection) {
            return (connection.*&Exposed::pipe_).get();
        }
    };
    ConnectClient();
    Settle();
    for (int i = 0; i < 2; ++i) {  // First the read fails, and then the wait for the next client.
        ASSERT_TRUE(CancelIoEx(Exposed::PipeOf(*server_.GetConnection()), nullptr));
        Settle();
        EXPECT_THAT(server_.events, ElementsAre("+", "-"));
    }
    EXPECT_THAT(client_->events, ElementsAre("+", "-"));
}

TEST_F(Pipes, AMessageThatThereIsNoMemoryForIsADisconnect) {
    ConnectClient();
    Settle();
    const auto server = server_.GetConnection();
    client_->Say(std::string(5000, 'x'));
    client_->GetConnection()->PollWrite();
    ASSERT_EQ(WaitForSingleObject(server->ReadEvent(), 10'000), WAIT_OBJECT_0);
    {
        const test::FailingAllocator allocator(0);
        server->PollRead();
    }
    EXPECT_THAT(server_.events, ElementsAre("+", "-"));
}

TEST_F(Pipes, AnotherProcessIsTurnedAwayAndTheQueueKept) {
    const OtherProcess other;
    server_.GetConnection()->AdmitOnly(other.Duplicate());
    server_.Say("secret");
    ConnectClient();
    CloseClient();  // Gone before the server has looked.
    Settle();
    ConnectClient();
    client_->Say("let me in");
    Settle();
    EXPECT_THAT(client_->events, ElementsAre("+", "-"));
    EXPECT_THAT(server_.events, IsEmpty());
    CloseClient();

    server_.GetConnection()->AdmitOnly(ThisProcess());
    ConnectClient();
    Settle();
    EXPECT_THAT(client_->events, ElementsAre("+", "secret"));
}

TEST_F(Pipes, TheAwaitedProcessIsReportedEvenIfItLeftBeforeTheFirstPoll) {
    server_.GetConnection()->AdmitOnly(ThisProcess());
    ConnectClient();
    CloseClient();
    Settle();
    EXPECT_THAT(server_.events, ElementsAre("+", "-"));
}

TEST_F(Pipes, AServerForOneProcessIsClosedForGoodWhenItLeaves) {
    server_.GetConnection()->AdmitOnly(ThisProcess());
    ConnectClient();
    Settle();
    CloseClient();
    Settle();
    EXPECT_FALSE(server_.Say("too late"));
    EXPECT_FALSE(Recorder().CreateClientPipe(name_, 100));
    EXPECT_THAT(server_.events, ElementsAre("+", "-"));
}

// Whether it ends before the first poll, while the server listens, or after another client was
// turned away. Nothing but the process's end calls for a poll that reports it.
TEST_F(Pipes, AServerForOneProcessIsClosedForGoodWhenItEndsBeforeConnecting) {
    for (int stage = 0; stage < 3; ++stage) {
        Recorder server;
        const std::string name = NewPipeName();
        ASSERT_TRUE(server.CreateServerPipe(name, nullptr, /*first_instance=*/true, 1));
        const auto connection = server.GetConnection();
        const OtherProcess awaited;
        connection->AdmitOnly(awaited.Duplicate());
        PipeConnectionSet set;
        set.Add(connection);
        EXPECT_TRUE(server.Say("early"));
        if (stage >= 1) Settle(set, {&server});
        Recorder intruder;
        if (stage == 2) {
            ASSERT_TRUE(intruder.CreateClientPipe(name, 10'000));
            set.Add(intruder.GetConnection());
            Settle(set, {&server, &intruder});
            EXPECT_THAT(intruder.events, ElementsAre("+", "-"));
        }
        EXPECT_THAT(server.events, IsEmpty()) << stage;
        awaited.End();
        Settle(set, {&server});

        EXPECT_THAT(server.events, ElementsAre("-")) << stage;
        EXPECT_FALSE(server.Say("too late")) << stage;
        EXPECT_FALSE(Recorder().CreateClientPipe(name, 100)) << stage;
        EXPECT_EQ(WaitForSingleObject(connection->ReadEvent(), 0), WAIT_TIMEOUT) << stage;
        EXPECT_EQ(WaitForSingleObject(connection->WriteEvent(), 0), WAIT_TIMEOUT) << stage;
    }
}

// No poll runs while the queue fills, so that nothing of it is written meanwhile.
TEST_F(Pipes, AQueueBeyondItsLimitEndsTheConnectionOnce) {
    constexpr std::size_t kQuarter = PipeConnection::kSendQueueLimit / 4;
    ConnectClient();
    Settle();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(server_.Say(std::string(kQuarter, 'q'))) << i;
    EXPECT_FALSE(server_.Say("x"));
    EXPECT_FALSE(server_.Say("y"));
    Settle();
    EXPECT_THAT(server_.events, ElementsAre("+", "-"));
    EXPECT_EQ(client_->events.back(), "-");

    // As after any disconnect, a server that admits anyone takes the next client.
    CloseClient();
    ASSERT_NO_FATAL_FAILURE(ConnectClient());
    server_.Say("fresh");
    Settle();
    EXPECT_THAT(client_->events, ElementsAre("+", "fresh"));
}

// The queue passes its limit before a peer has come, and one comes before the next poll: the
// connection ends all the same, so that the peer does not go on without the message refused.
TEST_F(Pipes, AQueueBeyondItsLimitBeforeThePeerCameEndsTheConnection) {
    constexpr std::size_t kQuarter = PipeConnection::kSendQueueLimit / 4;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(server_.Say(std::string(kQuarter, 'q'))) << i;
    EXPECT_FALSE(server_.Say("x"));
    ConnectClient();
    Settle();
    EXPECT_THAT(server_.events, testing::Contains("-"));
    EXPECT_THAT(client_->events, testing::Contains("-"));
    EXPECT_THAT(client_->events, testing::Not(testing::Contains(std::string(kQuarter, 'q'))));
}

// The limit is on what waits to be written: a peer that reads takes any amount.
TEST_F(Pipes, WhatHasBeenWrittenNoLongerCountsTowardsTheQueuesLimit) {
    constexpr std::size_t kQuarter = PipeConnection::kSendQueueLimit / 4;
    ConnectClient();
    Settle();
    for (char fill = 'a'; fill <= 'e'; ++fill) {
        EXPECT_TRUE(server_.Say(std::string(kQuarter, fill))) << fill;
        Settle();
    }
    EXPECT_THAT(server_.events, ElementsAre("+"));
    ASSERT_THAT(client_->events, SizeIs(6));
    EXPECT_EQ(client_->events.back(), std::string(kQuarter, 'e'));
}

TEST_F(Pipes, AMessageBeyondItsLimitIsADisconnect) {
    constexpr std::size_t kLimit = PipeConnection::kMessageLimit;
    ConnectClient();
    for (const std::size_t size : {kLimit, kLimit + 1}) {
        client_->Say(std::string(size, 'm'));
        Settle();
    }
    ASSERT_THAT(server_.events, SizeIs(3));
    EXPECT_EQ(server_.events[1].size(), kLimit);
    EXPECT_EQ(server_.events[2], "-");
}

TEST_F(Pipes, TheSetHolds31DistinctConnections) {
    EXPECT_FALSE(set_.Add(nullptr));
    EXPECT_FALSE(set_.Add(server_.GetConnection()));
    set_.RemoveAll();
    EXPECT_FALSE(set_.Remove(server_.GetConnection()));

    std::vector<std::shared_ptr<PipeConnection>> others;
    while (others.size() < 31) {
        others.push_back(PipeServer::Create(NewPipeName(), nullptr, nullptr, nullptr, true, 1));
        ASSERT_TRUE(set_.Add(others.back()));
    }
    EXPECT_FALSE(set_.Add(server_.GetConnection()));
    EXPECT_TRUE(set_.Remove(others[1]));
    EXPECT_TRUE(set_.Add(server_.GetConnection()));

    Recorder client;
    ASSERT_TRUE(client.CreateClientPipe(name_, 10'000));
    set_.RequestStop();
    EXPECT_FALSE(set_.Poll(0));
    EXPECT_THAT(server_.events, IsEmpty());
    Settle();
    EXPECT_THAT(server_.events, ElementsAre("+"));
}

// Whichever member goes, the next polls serve every other one.
TEST_F(Pipes, TheSetServesEveryOtherMemberAfterARemoval) {
    constexpr std::size_t kMembers = 3;
    for (std::size_t removed = 0; removed < kMembers; ++removed) {
        PipeConnectionSet set;
        std::array<Recorder, kMembers> servers;
        std::vector<Handle> clients;
        for (Recorder& server : servers) {
            clients.push_back(ServeInSet(server, set));
            ASSERT_TRUE(Say(clients.back(), "hello"));
        }
        ASSERT_TRUE(set.Remove(servers[removed].GetConnection()));
        std::vector<const WebrtcPipe*> others;
        for (const Recorder& server : servers) {
            if (&server != &servers[removed]) others.push_back(&server);
        }
        Settle(set, {others[0], others[1]});
        for (const Recorder& server : servers) {
            const std::size_t index = &server - servers.data();
            if (index == removed) {
                EXPECT_THAT(server.events, IsEmpty()) << removed;
            } else {
                EXPECT_THAT(server.events, ElementsAre("+", "hello")) << index << " of " << removed;
            }
        }
    }
}

// The busy server's read is due at every poll while its client's messages wait in the pipe.
TEST_F(Pipes, APeerThatWritesWithoutPauseKeepsNoOtherWaiting) {
    constexpr int kBacklog = 100;
    PipeConnectionSet set;
    std::array<Recorder, 2> servers;
    std::vector<Handle> clients;
    for (Recorder& server : servers) clients.push_back(ServeInSet(server, set));
    for (int i = 0; i < kBacklog; ++i) ASSERT_TRUE(Say(clients[0], "busy"));
    ASSERT_TRUE(Say(clients[1], "hello"));

    for (int polls = 0; servers[1].events.size() < 2; ++polls) {
        ASSERT_LT(polls, 4 * kBacklog);
        ASSERT_TRUE(set.Poll(10'000));
    }
    EXPECT_THAT(servers[1].events, ElementsAre("+", "hello"));
    EXPECT_LT(servers[0].events.size(), 10U);
}

TEST(PipeThread, EndsWhenStopped) {
    PipeThread thread(std::make_shared<PipeConnectionSet>());
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.Stop(true));
    EXPECT_EQ(thread.ExitCode(), 0U);
}

}  // namespace
