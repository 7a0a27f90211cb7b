// The slow checks: many engines, many dialogs, many cycles, and an unload at the worst moment.

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "standins/client/dialog_gate.h"
#include "standins/client/remote_service.h"
#include "tests/support/process_usage.h"
#include "tests/system/held_threads.h"
#include "tests/system/session.h"

namespace {

using standin::RemoteService;
using standin::engine::Op;
using test::Words;
using testing::ElementsAre;

class Soak : public Session {
protected:
    static constexpr std::uint32_t kEngines = 31;

    struct Lane {
        RemoteEngine engine;
        std::uint32_t sent = 0;
        std::uint32_t echoed = 0;
    };

    static Bytes Numbered(const Lane& lane, std::uint32_t number) {
        constexpr std::uint32_t kSizes[] = {0, 200, 2036, 2037, 4068, 4069, 9000, 70'000};
        const std::uint32_t seed = lane.engine.process_id * 1000 + number;
        return test::Join(Words({0xaaaa, lane.engine.context, number}),
                          test::Pattern(kSizes[seed * 2654435761U >> 29], seed));
    }

    /// Checks the echoes that have arrived. True when none is missing.
    bool Check(Lane& lane) {
        while (const auto message = host_.TryReceive(lane.engine.context)) {
            if (test::WordAt(*message, 0) == static_cast<std::uint32_t>(Op::kHeard)) continue;
            EXPECT_TRUE(*message == Numbered(lane, lane.echoed))
                << "context " << lane.engine.context << ", message " << lane.echoed;
            ++lane.echoed;
        }
        EXPECT_LE(lane.echoed, lane.sent);
        return lane.echoed == lane.sent;
    }

    void Replace(Lane& lane, bool kill) {
        const std::uint32_t context = lane.engine.context;
        if (kill) {
            lane.engine.Kill();
            EXPECT_EQ(host_.AwaitStatus(context), 0x81U);
        }
        EXPECT_EQ(host_.Destroy(context), 0U);
        Check(lane);
        lane = {StartEngine(context)};
    }
};

TEST_F(Soak, NoMessageOfALivingContextIsLostRepeatedReorderedOrDamaged) {
    Connect();
    std::vector<Lane> lanes;
    for (std::uint32_t id = 0; id < kEngines; ++id) lanes.push_back({RemoteEngine(host_, id)});
    for (Lane& lane : lanes) lane.engine.AwaitStart();
    EXPECT_EQ(host_.Create(kEngines, Host::kEngine), 0x81U);

    std::mt19937 random(1);
    client_.refuses_write = [&](Client::WriteStep) { return random() % 40 == 0; };
    std::jthread layout_changes([&](const std::stop_token& stop) {
        for (std::uint32_t i = 0; !stop.stop_requested(); ++i, Sleep(250)) {
            client_.ChangeWindowLayout(i % 16, {i, i, i, i, i, 1, 2, 3});
            client_.ChangeMonitors(i % 10, {i});
        }
    });

    for (int round = 1; round <= 2000; ++round) {
        Lane& lane = lanes[random() % kEngines];
        for (int burst = 0; burst < 3; ++burst) {
            ASSERT_EQ(host_.Send(lane.engine.context, Numbered(lane, lane.sent++)), 0U);
        }
        Check(lane);
        if (round % 100 == 0) Replace(lane, /*kill=*/round % 200 == 0);
    }
    layout_changes = {};
    client_.refuses_write = nullptr;

    for (Lane& lane : lanes) {
        host_.WaitUntil([&] { return Check(lane); }, "echo");
        lane.engine.HeardSoFar();
    }
    EXPECT_EQ(host_.Unread(), 0U);
}

using Endurance = Session;

TEST_F(Endurance, The63rdRunningDialogIsAFailedLaunch) {
    Connect();
    RemoteService service(host_, 1);
    const auto installer = service.ConstructInstaller();
    const standin::DialogGate gate("many dialogs");
    for (int i = 0; i < 63; ++i) service.PromptAndInstall(installer, "plugin.exe");
    EXPECT_THAT(service.TakeCallbacks(), ElementsAre("1: permission 3", "1: status 1"));

    gate.Open();
    EXPECT_EQ(service.TakeCallbacks(62), std::vector<std::string>(62, "1: permission 2"));
}

/// The engines that this process started and that still run, but for these.
std::vector<DWORD> OtherEngines(const std::vector<standin::RemoteEngine>& engines) {
    std::vector<DWORD> known;
    for (const standin::RemoteEngine& engine : engines) known.push_back(engine.process_id);
    return standin::RunningEnginesBut(known);
}

// The pipe thread serves 31 engines. The 32nd had started when it found no room: it ends, and its
// context is free for a later create.
TEST_F(Endurance, The32ndEngineIsAFailedLaunch) {
    constexpr std::uint32_t kServed = 31;
    Connect();
    std::vector<RemoteEngine> engines;
    for (std::uint32_t id = 1; id <= kServed; ++id) engines.emplace_back(host_, id);
    for (RemoteEngine& engine : engines) engine.AwaitStart();
    EXPECT_EQ(host_.Create(kServed + 1, Host::kEngine), 0x81U);
    EXPECT_TRUE(standin::AllEnd(OtherEngines(engines), standin::kEngineEnd));

    EXPECT_EQ(host_.Destroy(1), 0U);
    StartEngine(kServed + 1);
    EXPECT_TRUE(Echoes(kServed + 1));
    EXPECT_EQ(host_.Unread(), 0U);
}

// The host destroys a context while its create gives the engine its settings, and creates it again
// at once. The later create takes the last place in the pipe set, so that the first create finds
// none and fails: the later context is left served, and the first engine ends.
TEST_F(Endurance, ACreateThatFailsOnceItsContextIsDestroyedLeavesTheNextCreateServed) {
    constexpr std::uint32_t kOthers = 30;  // The set serves 31 pipes.
    Connect();
    std::vector<RemoteEngine> others;
    for (std::uint32_t id = 10; id < 10 + kOthers; ++id) others.emplace_back(host_, id);
    for (RemoteEngine& other : others) other.AwaitStart();

    const SimpleEvent inside = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent go_on = win32::make_event(/*auto_reset=*/false);
    DWORD creator_id = 0;
    client_.on_setting_read = [&](const std::string& setting) {
        if (setting == "QelClient/StoreServiceRecordId" && GetCurrentThreadId() == creator_id) {
            inside.Set(), go_on.Wait();
        }
    };
    std::jthread creator([&] {
        creator_id = GetCurrentThreadId();
        client_.Deliver(Host::Chunks(5, Host::kCreate, Bytes(2))[0]);
    });
    ASSERT_TRUE(inside.Wait(60'000));
    EXPECT_EQ(host_.Destroy(5), 0U);
    const RemoteEngine again = StartEngine(5);
    go_on.Set();
    creator.join();
    client_.on_setting_read = nullptr;

    EXPECT_TRUE(Echoes(5));
    others.push_back(again);
    EXPECT_TRUE(standin::AllEnd(OtherEngines(others), standin::kEngineEnd));
}

TEST_F(Endurance, AHundredCyclesLeaveWhatOneLeaves) {
    // The stand-ins' own thread library keeps a few handles for each time that it is loaded.
    const win32::library pinned[] = {win32::library::load(L"mirpc.dll"),
                                     win32::library::load(L"NrvAudioListener.dll")};
    site_.Spoil("PluginInstallDialog/PluginInstallDialog.exe", Flaw::kUnsigned);
    const auto cycle = [&] {
        Connect();
        const RemoteEngine engine = StartEngine(1);
        engine.AttachRing();
        standin::PlayAudio(Bytes(400));
        EXPECT_EQ(engine.Ask(Op::kReadRing).size(), 420U);

        RemoteService service(host_, 2);
        service.Request(service.Construct(RemoteService::kEngineControl), 7, Words({0}));
        service.PromptAndInstall(service.ConstructInstaller(), "plugin.exe");
        EXPECT_EQ(service.TakeCallbacks().size(), 2U);
        EXPECT_EQ(client_.Close(), 0U);
    };
    const auto usage = [&] {
        client_.looked_up.clear();
        client_.journal.clear();
        return std::array{test::CountHandles(), test::CountThreads(), test::CountHeapBlocks()};
    };

    cycle();
    const auto after_first = usage();
    for (int i = 1; i < 100; ++i) cycle();
    const auto after_last = usage();
    EXPECT_EQ(after_last, after_first);
    std::printf("handles %zu, threads %zu, heap blocks %zu\n", after_last[0], after_last[1],
                after_last[2]);
}

/// The threads that run now and did not run `before`.
std::vector<std::uint32_t> StartedSince(const std::set<std::uint32_t>& before) {
    std::vector<std::uint32_t> started;
    std::ranges::set_difference(test::ThreadIds(), before, std::back_inserter(started));
    return started;
}

// The driver ends while an engine streams, audio plays, a dialog waits and a notice shows. It does
// not wait for the notice to run out, and leaves none of the threads that it started behind:
// whatever still pointed into the DLL would crash once it is gone. While the close runs, they are
// held whenever they come out of a wait until it waits for them, so that one that it only asks to
// end is still there when it returns.
TEST(Unload, InTheMidstOfEverythingEndsAllThatTheDriverStartedAtOnce) {
    // Of the notice's 5 s. Under Wine, without a window manager, its window takes 2 s to go.
    constexpr auto kWellInsideTheNotice = std::chrono::milliseconds(4000);
    enum class End { kClose, kUnload, kUnloadOnAnotherThread };
    for (const End end : {End::kClose, End::kUnload, End::kUnloadOnAnotherThread}) {
        SCOPED_TRACE(static_cast<int>(end));
        const standin::Site site;
        const std::set<std::uint32_t> before = test::ThreadIds();
        // Outlives the driver, so as to hold any thread that the close left behind.
        std::optional<HeldThreads> threads;
        auto client = std::make_unique<standin::Client>();
        threads.emplace();
        auto host = std::make_unique<standin::Host>(*client);
        ASSERT_EQ(client->Open(), 0U);
        host->Greet();

        const standin::DialogGate gate("unload dialog");
        RemoteService service(*host, 1);
        service.PromptAndInstall(service.ConstructInstaller(), "plugin.exe");
        standin::RemoteEngine listener(*host, 2);
        standin::RemoteEngine talker(*host, 3);
        listener.AwaitStart().AttachRing();
        talker.AwaitStart();
        standin::StartHum();
        talker.Tell(Op::kStream, Words({1'000'000, 10'000}));
        host->Receive(3);
        listener.ReportScreenRecording();
        host->WaitUntil([] { return standin::FindNotice(); }, "notice");
        const auto shown_at = std::chrono::steady_clock::now();

        host.reset();
        const auto close = [&] {
            if (end == End::kClose) {
                EXPECT_EQ(client->Close(), 0U);
            } else {
                client.reset();
            }
        };
        std::size_t awoken = 0;
        if (end == End::kUnloadOnAnotherThread) {
            std::thread([&] { awoken = threads->Close(close); }).join();
        } else {
            awoken = threads->Close(close);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - shown_at, kWellInsideTheNotice);
        EXPECT_EQ(standin::FindNotice(), nullptr);
        const std::vector<std::uint32_t> left_behind = StartedSince(before);
        EXPECT_THAT(left_behind, testing::IsEmpty());
        // The pipe thread, the install's worker and the notice's thread were all in reach.
        EXPECT_EQ(awoken, 3U);
        if (!left_behind.empty()) {
            // A thread left behind may keep the engines' pipes open: they are ended, not awaited.
            listener.Kill();
            talker.Kill();
            continue;
        }

        client.reset();
        EXPECT_EQ(GetModuleHandleA("lumora.dll"), nullptr);
        gate.Open();
        EXPECT_TRUE(listener.AwaitExit() && talker.AwaitExit());
        standin::DispatchWindowMessages();
        EXPECT_EQ(FindWindowA("pd_message_window", nullptr), nullptr);
    }
}

}  // namespace
