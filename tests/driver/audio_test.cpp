#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>

#include "driver/audio/diduv_audio_provider.h"
#include "tests/support/bytes.h"

namespace {

using test::Bytes;
using test::Words;
using testing::HasSubstr;
using testing::ThrowsMessage;

/// A ring's memory, as its reader maps it.
class RingView {
public:
    explicit RingView(HANDLE mapping)
        : bytes_(static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {}
    explicit RingView(const kiro::connect_result& connection)
        : RingView(reinterpret_cast<HANDLE>(std::stoul(
              connection.attach_text.substr(connection.attach_text.find("handle=") + 7)))) {}
    ~RingView() { UnmapViewOfFile(bytes_); }

    Bytes First(std::size_t size) const { return {bytes_, bytes_ + size}; }
    std::uint32_t& Word(int index) const { return reinterpret_cast<std::uint32_t*>(bytes_)[index]; }

private:
    std::uint8_t* bytes_;
};

/// A reader on a thread of its own that keeps the ring's mutex, until it is let go or for as long
/// as it is told.
class MutexKeeper {
public:
    explicit MutexKeeper(DWORD keep_ms = INFINITE)
        : thread_([this, keep_ms] {
              ipc::NamedMutex mutex("test_ring_mtx");
              EXPECT_TRUE(mutex.lock());
              kept_.Set();
              let_go_.Wait(keep_ms);
              mutex.unlock();
          }) {
        kept_.Wait();
    }
    ~MutexKeeper() { let_go_.Set(); }

private:
    const SimpleEvent kept_ = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent let_go_ = win32::make_event(/*auto_reset=*/false);
    std::jthread thread_;
};

class Ring : public testing::Test {
protected:
    std::uint32_t Write(std::uint32_t frame, std::uint32_t rate = 8000) {
        return ring_->write(rate, 2, 2, Words({frame}).data(), 1);
    }

    std::unique_ptr<ipc::SharedMemoryForAudio> ring_ =
        create_audio_shared_memory("test_ring", ipc::access_mode::read_write, /*owner=*/true);
    RingView view_{ring_->mapping()};
};

TEST_F(Ring, StartsAfreshAfterAChangeOfFormatOrADamagedHeader) {
    Write(1);
    Write(2);
    EXPECT_EQ(view_.First(28), Words({8000, 0x20002, 0, 2, 9595, 1, 2}));
    Write(3, 16'000);
    EXPECT_EQ(view_.First(24), Words({16'000, 0x20002, 0, 1, 9595, 3}));
    // Frames of the same size and rate, and so of the same capacity.
    for (const auto& [width, channels] : {std::pair<std::int16_t, std::int16_t>(4, 1), {1, 4}}) {
        ring_->write(16'000, width, channels, Words({5}).data(), 1);
        EXPECT_EQ(view_.First(24),
                  Words({16'000, std::uint32_t(channels) << 16 | width, 0, 1, 9595, 5}));
    }

    const std::pair<int, std::uint32_t> damage[] = {
        {4, 0}, {4, 0x40000000}, {2, 9595}, {2, 0xffffffff}, {3, 9596}};
    for (const auto& [word, value] : damage) {
        Write(4);
        view_.Word(word) = value;
        Write(value);
        EXPECT_EQ(view_.First(24), Words({8000, 0x20002, 0, 1, 9595, value})) << word;
    }
}

TEST_F(Ring, RefusesFramesThatItCannotHold) {
    Write(1);
    const Bytes before = view_.First(38'400);
    const Bytes data(40'000);
    for (const auto& [width, channels] :
         {std::pair<std::int16_t, std::int16_t>(0, 2), {2, 0}, {-2, -2}, {200, 200}}) {
        EXPECT_EQ(ring_->write(8000, width, channels, data.data(), 1), 0U);
    }
    EXPECT_THAT([&] { ring_->write(8000, 2, 2, nullptr, 1); },
                ThrowsMessage<std::runtime_error>("SharedMemory::write() buffer is null or empty"));
    EXPECT_TRUE(view_.First(38'400) == before);

    bool mutex_is_free = false;
    std::jthread([&] { mutex_is_free = ipc::NamedMutex("test_ring_mtx").lock(); }).join();
    EXPECT_TRUE(mutex_is_free);
    Write(2);  // That thread has abandoned the mutex.
    EXPECT_EQ(view_.Word(3), 2U);
}

TEST_F(Ring, OnlyItsOwnerEndsIt) {
    const SimpleEvent ended(OpenEventA(SYNCHRONIZE, FALSE, "test_ring_terminate_event"));
    EXPECT_THAT(
        [] {
            create_audio_shared_memory("test_ring", ipc::access_mode::read_only, /*owner=*/false)
                ->write(8000, 1, 1, Bytes(1).data(), 1);
        },
        ThrowsMessage<std::runtime_error>("SharedMemory::write() called on a read-only object"));
    EXPECT_FALSE(ended.Wait(0));
    ring_.reset();
    for (int wait = 0; wait < 2; ++wait) EXPECT_TRUE(ended.Wait(0));  // It stays set.

    const SimpleEvent squatter(CreateEventA(nullptr, FALSE, FALSE, "taken_mtx"));
    EXPECT_THAT([] { create_audio_shared_memory("taken", ipc::access_mode::read_write, true); },
                ThrowsMessage<std::system_error>(HasSubstr("CreateMutex failed: ")));
}

// The reader opens the data event only to wait on it: each write must wake one wait, and a write
// that leaves the ring as it was, none. A write of no frames wakes it too: it may change the
// format.
TEST_F(Ring, WakesOneWaitOfItsReaderForEachWrite) {
    const SimpleEvent data(OpenEventA(SYNCHRONIZE, FALSE, "test_ring_data_available_event"));
    ASSERT_TRUE(data);
    const auto other =
        create_audio_shared_memory("other_ring", ipc::access_mode::read_write, /*owner=*/true);
    const Bytes frame(4);
    const std::tuple<const char*, std::function<void()>, bool> writes[] = {
        {"a write", [&] { Write(1); }, true},
        {"a write of no frames", [&] { ring_->write(16'000, 2, 2, frame.data(), 0); }, true},
        {"a frame that it cannot hold", [&] { ring_->write(8000, 0, 2, frame.data(), 1); }, false},
        {"a write to another ring", [&] { other->write(8000, 2, 2, frame.data(), 1); }, false},
        {"a write that the reader's mutex keeps out",
         [&] {
             const MutexKeeper reader;
             Write(2);
         },
         false},
    };
    for (const auto& [name, write, wakes] : writes) {
        write();
        EXPECT_EQ(data.Wait(0), wakes) << name;
        EXPECT_FALSE(data.Wait(0)) << name;
    }
}

// Once a reader has kept the mutex past the time-out, writes skip the ring without waiting, but
// only until one finds the mutex free: from then on they wait for it again.
TEST_F(Ring, WaitsForItsMutexAgainOnceAStallHasEnded) {
    {
        const MutexKeeper stalled;
        EXPECT_EQ(Write(1), 1U);
        EXPECT_EQ(Write(2), 1U);
    }
    EXPECT_EQ(view_.Word(3), 0U);
    Write(3);
    {
        const MutexKeeper reading(50);  // Well within the time-out.
        Write(4);
    }
    EXPECT_EQ(view_.First(28), Words({8000, 0x20002, 0, 2, 9595, 3, 4}));
}

// The listener library's objects are built from bare tables, and the provider's are called through
// theirs, so that every slot number is checked against a number.
#pragma GCC diagnostic ignored "-Wattributes"  // thiscall on a plain function is intended.

template <class Result, class... Arguments>
Result CallSlot(int slot, void* object, Arguments... arguments) {
    using Method = Result(__thiscall*)(void*, Arguments...);
    return (*static_cast<Method**>(object))[slot](object, arguments...);
}

template <class Function>
void* Slot(Function* function) {
    return reinterpret_cast<void*>(function);
}

struct Source {
    static std::uint8_t __thiscall Id(Source*) { return 7; }
    static std::uint8_t __thiscall Channels(Source* self) { return self->channels; }
    static std::uint8_t __thiscall Bits(Source* self) { return self->bits; }
    static std::uint32_t __thiscall Rate(Source*) { return 44'100; }
    static std::uint8_t __thiscall State(Source* self) {
        self->MayThrow("GetState");
        if (self->on_state) self->on_state();
        return self->state;
    }
    static void __thiscall AddSink(Source* self, void* sink) {
        self->MayThrow("AddSink");
        self->sinks.insert(sink);
        if (self->on_add) self->on_add();
    }
    static void __thiscall RemoveSink(Source* self, void* sink) {
        if (self->on_remove) self->on_remove(sink);
        self->sinks.erase(sink);
        self->MayThrow("RemoveSink");
    }

    static inline void* const kTable[] = {nullptr,       Slot(Id),        Slot(Channels),
                                          Slot(Bits),    Slot(Rate),      Slot(State),
                                          Slot(AddSink), Slot(RemoveSink)};

    void Play(const Bytes& data) const {
        for (void* sink : sinks) CallSlot<void>(1, sink, data.data(), data.size());
    }

    /// The next call of the member that `throws` names throws, once.
    void MayThrow(const char* member) {
        if (throws == member) throw std::runtime_error(std::exchange(throws, {}));
    }

    const void* table = kTable;
    std::string throws;
    std::uint8_t state = 1;
    std::uint8_t bits = 32;
    std::uint8_t channels = 1;
    std::multiset<void*> sinks;
    std::function<void()> on_state;
    std::function<void()> on_add;
    std::function<void(void* sink)> on_remove;
};

struct Controller {
    static std::uint32_t __thiscall Enumerate(Controller* self,
                                              void(__stdcall* callback)(void*, void*),
                                              void* context) {
        if (std::exchange(self->enumeration_throws, false)) throw std::runtime_error("enumerating");
        callback(&self->source, context);
        if (std::exchange(self->enumeration_throws_late, false)) throw std::runtime_error("later");
        return 1;
    }
    static void __thiscall Add(Controller* self, void* observer) {
        self->observers.insert(observer);
    }
    static void __thiscall Remove(Controller* self, void* observer) {
        self->observers.erase(observer);
        if (self->on_remove) self->on_remove();
        if (std::exchange(self->throws, false)) throw std::runtime_error("from the listener");
    }

    static inline void* const kTable[] = {nullptr, Slot(Enumerate), Slot(Add), Slot(Remove)};

    void Announce(Source* added) const { CallSlot<void>(1, *observers.begin(), added); }
    void Withdraw(Source* removed) const { CallSlot<void>(2, *observers.begin(), removed); }

    const void* table = kTable;
    bool throws = false;
    Source source;
    std::multiset<void*> observers;
    std::function<void()> on_remove;
    bool enumeration_throws = false;
    bool enumeration_throws_late = false;  ///< Once it has called back.
};

class Provider : public testing::Test {
protected:
    ~Provider() override {
        if (provider_) CallSlot<void>(2, provider_);
        EXPECT_TRUE(controller_.observers.empty() && controller_.source.sinks.empty());
    }

    kiro::connect_result Connect(int kind = 1) {
        return CallSlot<kiro::connect_result>(0, provider_, kind);
    }
    void Disconnect(int id) { CallSlot<void>(1, provider_, id); }

    Controller controller_;
    kiro::system_audio_provider* provider_ =
        new DiduvAudioProvider(reinterpret_cast<IRemoteAudioSourcesController*>(&controller_),
                               std::make_unique<DiduvRemoteAudioSinkFactory>());
};

TEST_F(Provider, ListensFromTheFirstConnectUntilNoneIsLeft) {
    controller_.source.state = 0;
    for (const int kind : {0, 2, -1})
        EXPECT_EQ(Connect(kind).id, -1) << kind;  // None makes a ring.
    EXPECT_EQ(controller_.source.sinks.size(), 1U);

    const auto first = Connect();
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(first.has_ring, 1U);
    EXPECT_EQ(Connect().id, 2);
    controller_.source.Play(Words({5, 6}));
    EXPECT_EQ(RingView(first).First(28), Words({44'100, 0x10004, 0, 2, 9595, 5, 6}));

    for (int i = 0; i < 2; ++i) Disconnect(1);
    EXPECT_EQ(controller_.observers.size(), 1U);
    Disconnect(2);
    EXPECT_TRUE(controller_.observers.empty() && controller_.source.sinks.empty());
    EXPECT_EQ(Connect().id, 3);
    EXPECT_EQ(controller_.source.sinks.size(), 1U);
}

TEST_F(Provider, GivesEachActiveSourceOneSink) {
    const RingView ring(Connect());
    Source source;
    controller_.Announce(nullptr);
    for (const std::uint8_t state :
         {std::uint8_t{0}, std::uint8_t{2}}) {  // Inactive, and a state that it does not know.
        source.state = state;
        controller_.Announce(&source);
        EXPECT_TRUE(source.sinks.empty()) << +state;
    }

    // Neither makes a whole frame, and nothing reaches the ring.
    const std::pair<std::uint8_t, std::uint8_t> formats[] = {{4, 1}, {16, 0}};
    source.state = 1;
    for (const auto& [bits, channels] : formats) {
        SCOPED_TRACE(testing::Message() << +bits << " bits, " << +channels << " channels");
        source.bits = bits;
        source.channels = channels;
        for (int i = 0; i < 2; ++i) controller_.Announce(&source);
        EXPECT_EQ(source.sinks.size(), 1U);
        source.Play(Bytes(8));
        EXPECT_EQ(ring.First(20), Bytes(20));
        for (int i = 0; i < 2; ++i) controller_.Withdraw(&source);
        EXPECT_TRUE(source.sinks.empty());
    }

    source.on_add = [&] { Disconnect(1); };  // The last one leaves while the sink is being added.
    controller_.Announce(&source);
    EXPECT_TRUE(source.sinks.empty());
}

TEST_F(Provider, TurnsAwayAudioThatArrivesWhileItRemovesTheSink) {
    const RingView ring(Connect());
    Source source;
    controller_.Announce(&source);
    source.on_remove = [](void* sink) { CallSlot<void>(1, sink, Words({1}).data(), 4U); };
    controller_.Withdraw(&source);
    EXPECT_EQ(ring.Word(3), 0U);
}

/// Counts the destruction of one of the provider's sinks, through a table of its own.
struct DestroyWatch {
    static void __thiscall Destroy(void* sink) {
        *static_cast<void* const**>(sink) = original;
        ++destroyed;
        CallSlot<void>(0, sink);
    }

    static void Watch(void* sink) {
        auto& table = *static_cast<void* const**>(sink);
        original = table;
        watching_table = {Slot(Destroy), original[1]};
        table = watching_table.data();
    }

    static inline void* const* original = nullptr;
    static inline std::array<void*, 2> watching_table{};
    static inline int destroyed = 0;
};

// A listener thread may take a sink just before the provider detaches, and call it only afterwards:
// until the library's unload, which comes before the provider goes. So the sink is still there, and
// turns the call away.
TEST_F(Provider, KeepsTheSinksThatItDetachedForCallsThatComeLate) {
    const RingView ring(Connect());
    void* const taken = *controller_.source.sinks.begin();
    DestroyWatch::destroyed = 0;
    DestroyWatch::Watch(taken);

    static_cast<DiduvAudioProvider*>(provider_)->Detach();
    EXPECT_TRUE(controller_.source.sinks.empty());
    ASSERT_EQ(DestroyWatch::destroyed, 0);
    CallSlot<void>(1, taken, Words({1}).data(), 4U);
    EXPECT_EQ(ring.Word(3), 0U);
    EXPECT_EQ(Connect().id, -1);  // Nor does a later connect listen again.

    CallSlot<void>(2, std::exchange(provider_, nullptr));
    EXPECT_EQ(DestroyWatch::destroyed, 1);
}

// A listener thread that is inside the provider as it detaches may be giving a source its sink,
// before or after the detach withdrew the others. That sink too is taken off, and kept until the
// provider goes.
TEST_F(Provider, KeepsASinkThatACallbackGaveASourceAsItDetached) {
    const std::pair<const char*, std::function<void()> Source::*> moments[] = {
        {"before its sink is made", &Source::on_state},
        {"while its sink is added", &Source::on_add},
    };
    for (const auto& [name, moment] : moments) {
        SCOPED_TRACE(name);
        Controller controller;
        auto* const provider =
            new DiduvAudioProvider(reinterpret_cast<IRemoteAudioSourcesController*>(&controller),
                                   std::make_unique<DiduvRemoteAudioSinkFactory>());
        const auto connect = [&] {
            return CallSlot<kiro::connect_result>(
                0, static_cast<kiro::system_audio_provider*>(provider), 1);
        };
        const RingView ring(connect());
        std::atomic<bool> unsubscribed = false;
        controller.on_remove = [&] { unsubscribed = true; };

        Source source;
        void* given = nullptr;
        std::jthread detaching;
        source.on_add = [&] { DestroyWatch::Watch(given = *source.sinks.begin()); };
        source.*moment = [&, before = source.*moment] {
            if (before) before();
            detaching = std::jthread([&] { provider->Detach(); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!unsubscribed && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            // Waits for the detach to have withdrawn the sinks that it found, and is refused.
            EXPECT_EQ(connect().id, -1);
        };
        DestroyWatch::destroyed = 0;
        controller.Announce(&source);
        detaching.join();

        EXPECT_TRUE(source.sinks.empty());
        // The provider may free a sink of its own without its table: so its block is looked at too.
        ASSERT_TRUE(HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, given));
        ASSERT_EQ(DestroyWatch::destroyed, 0);
        CallSlot<void>(1, given, Words({1}).data(), 4U);
        EXPECT_EQ(ring.Word(3), 0U);
        CallSlot<void>(2, static_cast<kiro::system_audio_provider*>(provider));
        EXPECT_EQ(DestroyWatch::destroyed, 1);
    }
}

// The race is a last disconnect that unsubscribes while another thread connects. The threads go on
// until it has been run often enough.
TEST_F(Provider, ConcurrentConnectsNeverFindItUnsubscribed) {
    constexpr int kRaces = 100;
    std::atomic<int> connecting = 0;
    std::atomic<int> races = 0;
    controller_.on_remove = [&] { races += connecting > 0; };
    const auto churn = [&] {
        for (int round = 0; round < 100'000 && races < kRaces; ++round) {
            ++connecting;
            const int id = Connect().id;
            --connecting;
            EXPECT_EQ(controller_.observers.size(), 1U);
            EXPECT_EQ(controller_.source.sinks.size(), 1U);
            Disconnect(id);
        }
    };
    std::jthread threads[] = {std::jthread(churn), std::jthread(churn), std::jthread(churn)};
    for (std::jthread& thread : threads) thread.join();
    controller_.on_remove = nullptr;
    EXPECT_GE(races, kRaces);
}

TEST_F(Provider, GoesOnWhenTheListenerLibraryThrows) {
    Source extra;
    const auto connected = [&](const std::function<void()>& step) {
        const int id = Connect().id;
        step();
        Disconnect(id);
    };
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"RemoveSink, on the last disconnect",
         [&] { connected([&] { controller_.source.throws = "RemoveSink"; }); }},
        {"RemoveObserver, on the last disconnect",
         [&] { connected([&] { controller_.throws = true; }); }},
        {"EnumerateSources, which the next connect tries again",
         [&] {
             controller_.enumeration_throws = true;
             connected([&] {
                 connected([&] { EXPECT_EQ(controller_.source.sinks.size(), 1U); });
                 EXPECT_EQ(controller_.observers.size(), 0U);
             });
         }},
        {"EnumerateSources, once it has called back, which leaves no sink behind",
         [&] {
             controller_.enumeration_throws_late = true;
             EXPECT_EQ(Connect().id, -1);
         }},
        {"GetState, of an added source",
         [&] {
             connected([&] {
                 extra.throws = "GetState";
                 controller_.Announce(&extra);
             });
         }},
        {"AddSink, which is tried again at the next announcement",
         [&] {
             connected([&] {
                 extra.throws = "AddSink";
                 controller_.Announce(&extra);
                 EXPECT_TRUE(extra.sinks.empty());
                 controller_.Announce(&extra);
                 EXPECT_EQ(extra.sinks.size(), 1U);
             });
         }},
        {"RemoveSink, of a withdrawn source",
         [&] {
             connected([&] {
                 controller_.Announce(&extra);
                 extra.throws = "RemoveSink";
                 controller_.Withdraw(&extra);
             });
         }},
    };
    for (const auto& [call, make_it_throw] : calls) {
        make_it_throw();
        EXPECT_TRUE(controller_.observers.empty() && controller_.source.sinks.empty() &&
                    extra.sinks.empty())
            << call;
    }
    const RingView ring(Connect());
    controller_.source.Play(Words({9}));
    EXPECT_EQ(ring.Word(3), 1U);
    EXPECT_EQ(controller_.observers.size(), 1U);
}

TEST(CallbackGate, TurnsAwayLaterCallsAndWaitsForAllThatAreInside) {
    CallbackGate gate;
    const auto enter = [&] { return std::make_unique<CallbackGate::Pass>(gate); };
    std::unique_ptr<CallbackGate::Pass> passes[] = {enter(), enter(), nullptr};
    gate.close();
    passes[2] = enter();
    EXPECT_TRUE(*passes[0] && *passes[1]);
    EXPECT_FALSE(*passes[2]);

    // Each pass is let go only once the drainer is on its way in, and has had time to get there.
    const SimpleEvent draining = win32::make_event(/*auto_reset=*/false);
    std::atomic<bool> drained = false;
    std::jthread drainer([&] {
        draining.Set();
        gate.drain();
        drained = true;
    });
    EXPECT_TRUE(draining.Wait(10'000));
    for (auto& pass : passes) {
        Sleep(50);
        EXPECT_FALSE(drained);
        pass.reset();
    }
    drainer.join();
    EXPECT_TRUE(drained);
}

TEST(ProviderWithoutAController, RefusesToConnect) {
    DiduvAudioProvider provider(nullptr, std::make_unique<DiduvRemoteAudioSinkFactory>());
    EXPECT_EQ(provider.connect(1).id, -1);
}

}  // namespace
