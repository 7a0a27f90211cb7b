#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/system/session.h"

namespace {

using standin::engine::Op;
using standin::engine::Wake;
using test::Join;
using test::Words;

constexpr std::uint32_t kFrameSize = 4;
constexpr std::uint32_t kCapacity = 9595;
constexpr auto kMutexTimeOut = std::chrono::milliseconds(500);  ///< The driver's wait for a ring.

test::Bytes RingHeader(std::uint32_t read_index, std::uint32_t frame_count) {
    return Words({48'000, 0x0002'0002, read_index, frame_count, kCapacity});
}

/// Keeps the listener library, which the driver must have loaded, past the driver's close: its
/// threads or sinks may outlive it.
win32::library PinTheListener() {
    HMODULE module = nullptr;
    EXPECT_TRUE(GetModuleHandleExA(0, "NrvAudioListener.dll", &module));
    return win32::library(module);
}

using Audio = Session;

TEST_F(Audio, ArrivesSampleForSampleInEveryEngine) {
    Connect();
    const RemoteEngine engines[] = {StartEngine(1), StartEngine(2)};
    EXPECT_THAT(engines[0].AttachRing(),
                testing::MatchesRegex("pid=" + std::to_string(GetCurrentProcessId()) +
                                      R"(;handle=\d+;name=SysAudShmMavRtcEngine_.+_1)"));
    EXPECT_THAT(engines[1].AttachRing(), testing::EndsWith("_2"));

    constexpr std::uint32_t kFrames = 4000;  // The third piece wraps.
    for (std::uint32_t piece = 0; piece < 4; ++piece) {
        const Bytes sound = test::Pattern(kFrames * kFrameSize, piece);
        standin::PlayAudio(Join(sound, Bytes{0xff}));
        for (const auto& engine : engines) {
            EXPECT_TRUE(engine.Ask(Op::kReadRing) ==
                        Join(RingHeader(piece * kFrames % kCapacity, kFrames), sound));
        }
    }
}

TEST_F(Audio, ASlowReaderLosesOnlyTheOldestFrames) {
    Connect();
    const RemoteEngine engine = StartEngine();
    const Bytes sound = test::Pattern((kCapacity + 10) * kFrameSize);
    // Where the sound is cut in two: after 100 frames, where it fills the ring, or nowhere.
    for (const std::size_t cut :
         {std::size_t{400}, std::size_t{kCapacity * kFrameSize}, sound.size()}) {
        SCOPED_TRACE(cut);
        engine.AttachRing();
        standin::PlayAudio(std::span(sound).first(cut));
        if (cut < sound.size()) standin::PlayAudio(std::span(sound).subspan(cut));
        EXPECT_TRUE(engine.Ask(Op::kReadRing) ==
                    Join(RingHeader(10, kCapacity), test::From(sound, 10 * kFrameSize)));

        EXPECT_EQ(engine.AskAudioService("disconnect"), "disconnected");
        engine.Ask(Op::kAwaitRingEnd);
    }
}

TEST_F(Audio, AnEngineThatKeepsTheMutexHangsNeitherTheSourceNorTheClose) {
    Connect();
    const RemoteEngine engine = StartEngine();
    engine.AttachRing();
    engine.Ask(Op::kStallRing);
    standin::PlayAudio(Bytes(kFrameSize));
    standin::StartHum();
    EXPECT_EQ(client_.Close(), 0U);
}

TEST_F(Audio, AStalledRingCostsTheOthersNothing) {
    constexpr std::uint32_t kChunks = 10;
    constexpr std::uint32_t kChunkSize = 100 * kFrameSize;
    Connect();
    const RemoteEngine engines[] = {StartEngine(1), StartEngine(2), StartEngine(3)};
    const RemoteEngine& stalled = engines[1];  // Between the others, so that one waits behind it.
    for (const auto& engine : engines) engine.AttachRing();
    stalled.Ask(Op::kStallRing);
    standin::PlayAudio(Bytes(kFrameSize));  // This one waits for it, once.
    for (const auto& engine : {engines[0], engines[2]}) engine.Ask(Op::kReadRing);

    // A chunk that waits for the stalled ring takes a whole time-out. One that does not may take as
    // long on a loaded machine, but not one time in two.
    const Bytes sound = test::Pattern(kChunks * kChunkSize);
    std::uint32_t waited = 0;
    for (std::uint32_t chunk = 0; chunk < kChunks; ++chunk) {
        const auto start = std::chrono::steady_clock::now();
        standin::PlayAudio(std::span(sound).subspan(chunk * kChunkSize, kChunkSize));
        waited += std::chrono::steady_clock::now() - start >= kMutexTimeOut;
    }
    EXPECT_LT(waited, kChunks / 2);
    for (const auto& engine : {engines[0], engines[2]}) {
        EXPECT_TRUE(engine.Ask(Op::kReadRing) ==
                    Join(RingHeader(1, kChunks * kChunkSize / kFrameSize), sound));
    }

    stalled.Ask(Op::kFreeRing);  // It hears again from the next chunk.
    const Bytes next = test::Pattern(kChunkSize, 2);
    standin::PlayAudio(next);
    EXPECT_TRUE(stalled.Ask(Op::kReadRing) == Join(RingHeader(0, kChunkSize / kFrameSize), next));
}

/// How the engine's wait of up to `timeout_ms` for its ring's data event ended.
std::uint32_t AwaitData(const standin::RemoteEngine& engine, std::uint32_t timeout_ms) {
    return test::WordAt(engine.Ask(Op::kAwaitData, Words({timeout_ms})), 0);
}

// An engine opens the data event only to wait on it, and cannot reset it. So a write must wake one
// wait of the engine whose ring it reached, and no more.
TEST_F(Audio, EachWriteWakesOneWaitOfTheEngineThatItReached) {
    constexpr std::uint32_t kLong = 10'000;
    constexpr std::uint32_t kShort = 100;
    Connect();
    const RemoteEngine engines[] = {StartEngine(1), StartEngine(2)};
    for (const auto& engine : engines) engine.AttachRing();
    const auto expect_one_wake = [&](const RemoteEngine& engine) {
        EXPECT_NE(AwaitData(engine, kLong), Wake::kNotSet) << engine.context;
        EXPECT_EQ(AwaitData(engine, kShort), Wake::kNotSet) << engine.context;
    };

    standin::PlayAudio(Bytes(kFrameSize));
    for (const auto& engine : engines) expect_one_wake(engine);

    // The write that skips a ring whose mutex the engine keeps wakes it not.
    engines[1].Ask(Op::kStallRing);
    standin::PlayAudio(Bytes(kFrameSize));
    expect_one_wake(engines[0]);
    EXPECT_EQ(AwaitData(engines[1], kShort), Wake::kNotSet);
    engines[1].Ask(Op::kFreeRing);

    // Nor may a write wake a second time the wait that it ended. The write is meant to come while
    // the engine waits, but may come first; the attempts go on until enough found it waiting.
    int reached = 0;
    for (int attempt = 0; attempt < 20 && reached < 3; ++attempt) {
        std::jthread writer([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            standin::PlayAudio(Bytes(kFrameSize));
        });
        const std::uint32_t first = AwaitData(engines[1], kLong);
        writer.join();
        ASSERT_NE(first, Wake::kNotSet);
        reached += first == Wake::kSetWhileWaiting;
        EXPECT_EQ(AwaitData(engines[1], kShort), Wake::kNotSet);
    }
    EXPECT_GE(reached, 3);
}

// Nothing says that the listener library waits for its callbacks when the driver stops listening,
// and this one does not.
TEST_F(Audio, TheCloseWaitsForAListenerThreadInsideTheDriver) {
    Connect();
    StartEngine().AttachRing();
    const win32::library listener = PinTheListener();
    ASSERT_TRUE(standin::HoldAListenerThread());

    std::atomic<bool> closed = false;
    bool removed = false;
    bool closed_while_held = true;
    std::uint32_t sinks_left = 1;
    std::jthread letting_go([&] {
        removed = standin::AwaitListenerRemoval();
        std::this_thread::sleep_for(kMutexTimeOut);  // Far longer than the rest of a close.
        closed_while_held = closed;
        sinks_left = standin::LetGoOfTheListenerThread();
    });
    EXPECT_EQ(client_.Close(), 0U);
    closed = true;
    letting_go.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(closed_while_held);
    EXPECT_EQ(sinks_left, 0U);
}

// Nor does it wait in RemoveSink for a delivery that is running.
TEST_F(Audio, ARemovedSinkOutlivesTheCallInsideIt) {
    using Step = std::function<void(const RemoteEngine&)>;
    struct Removal {
        const char* name;
        Step remove;
        Step then;
    };
    const Bytes sound = test::Pattern(100 * kFrameSize);
    const Removal removals[] = {
        {"the last disconnect",
         [](const RemoteEngine& engine) {
             EXPECT_EQ(engine.AskAudioService("disconnect"), "disconnected");
         },
         [&](const RemoteEngine& engine) {  // A later connect listens again.
             engine.AttachRing();
             standin::PlayAudio(sound);
             EXPECT_TRUE(engine.Ask(Op::kReadRing) ==
                         Join(RingHeader(0, sound.size() / kFrameSize), sound));
         }},
        {"the source's withdrawal",
         [](const RemoteEngine&) { EXPECT_TRUE(standin::WithdrawTheSource()); },
         [](const RemoteEngine&) {}},
    };
    for (const Removal& removal : removals) {
        SCOPED_TRACE(removal.name);
        Connect();
        const RemoteEngine engine = StartEngine();
        engine.AttachRing();
        const win32::library listener = PinTheListener();
        EXPECT_TRUE(standin::HoldADelivery());

        std::atomic<bool> removed = false;
        std::jthread removing([&] {
            removal.remove(engine);
            removed = true;
        });
        EXPECT_TRUE(standin::AwaitSinkRemoval());
        std::this_thread::sleep_for(kMutexTimeOut);  // Far longer than the rest of a removal.
        EXPECT_FALSE(removed);
        EXPECT_EQ(standin::LetGoOfTheDelivery(), 0U);
        removing.join();
        EXPECT_EQ(standin::DestroyedSinks(), 1U);
        removal.then(engine);
        EXPECT_EQ(client_.Close(), 0U);
    }
}

// A listener thread that took a sink before it was taken off may still call it until the library's
// unload ends that thread. At the close, the driver's last ring is gone by then, so the call can
// only be turned away; what matters is that the sink is still there to do so.
TEST_F(Audio, ASinkTakenBeforeTheCloseIsStillThereWhileTheListenerIsUnloaded) {
    static standin::LateSinkCalls calls;  // Written while the library is unloaded.
    Connect();
    StartEngine().AttachRing();
    ASSERT_TRUE(standin::CallTheSinksLate(calls));
    EXPECT_EQ(client_.Close(), 0U);
    ASSERT_EQ(GetModuleHandleA("NrvAudioListener.dll"), nullptr);
    EXPECT_GE(calls.taken, 1U);
    EXPECT_EQ(calls.freed, 0U);
    EXPECT_EQ(calls.called, calls.taken);
}

TEST_F(Audio, IsOffBySettingOrWithoutItsLibraries) {
    const auto expect_no_audio = [&](bool listener_loaded) {
        Connect();
        const RemoteEngine engine = StartEngine();
        engine.Say(Words({0x14, 4, 4, 0}));
        EXPECT_THAT(engine.HeardSoFar(), testing::IsEmpty());
        EXPECT_EQ(GetModuleHandleA("mirpc.dll"), nullptr);
        EXPECT_EQ(GetModuleHandleA("NrvAudioListener.dll") != nullptr, listener_loaded);
        client_.Close();
    };
    standin::WriteUserSetting("MAVMediaStream", "EnableSystemAudio", 0U);
    expect_no_audio(false);

    standin::WriteUserSetting("MAVMediaStream", "EnableSystemAudio", 2U);
    std::filesystem::rename(site_.Installed("mirpc.dll"), site_.Installed("mirpc.away"));
    expect_no_audio(true);

    std::filesystem::rename(site_.Installed("mirpc.away"), site_.Installed("mirpc.dll"));
    site_.Spoil("NrvAudioListener.dll", Flaw::kUnsigned);
    expect_no_audio(false);
}

}  // namespace
