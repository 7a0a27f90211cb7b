// The audio listener, with one source of 16-bit stereo at 48 kHz. Two further exports make it
// sound: StandinPlay once, on the caller's thread, and StandinHum without end, on its own. And
// StandinHold has a thread of its own announce a second source, whose AddSink keeps that thread
// inside the driver's callback until StandinLetGo. StandinHoldDelivery likewise keeps a thread
// inside a sink of the first source until StandinLetGoOfDelivery. Like a library that promises
// nothing more, neither RemoveObserver nor RemoveSink waits for either. And StandinCallLate has a
// thread take the sinks of the first source when the driver stops listening, before it takes them
// off, and call them only while the library is unloaded, which ends that thread.

#include "standins/libraries/audio_listener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "driver/audio/interfaces.h"
#include "standins/heap_block.h"

#pragma GCC diagnostic ignored "-Wattributes"  // thiscall on a plain function is intended.

namespace {

constexpr auto kPatience = std::chrono::seconds(60);
constexpr std::uint32_t kFrameSize = 4;

/// A delivery of one frame, on a thread of its own, whose frame lies on a page that nobody may
/// read. The driver's first read of it, inside a sink's callback, stops in an exception handler
/// until the delivery is let go. The driver's sinks are its own objects, so to see when it destroys
/// one, the delivery gives each of them a table whose first slot destroys it and takes note.
class HeldDelivery {
public:
    /// True once the thread is held.
    bool Start(const std::vector<IRemoteAudioSink*>& sinks) {
        Reset(sinks);
        for (IRemoteAudioSink* sink : sinks_) Watch(sink);
        page_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, kPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD previous = 0;
        if (!page_ || !VirtualProtect(page_, kPageSize, PAGE_NOACCESS, &previous)) return false;
        handler_ = AddVectoredExceptionHandler(1, OnFault);
        thread_ = std::thread([this] {
            for (IRemoteAudioSink* sink : sinks_) sink->OnData(page_, kFrameSize);
            const std::scoped_lock lock(mutex_);
            left_ = true;
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return held_ || left_; }) && held_;
    }

    void NoteRemoval(IRemoteAudioSink* sink) {
        const std::scoped_lock lock(mutex_);
        if (std::ranges::count(sinks_, sink)) removed_ = true;
        changed_.notify_all();
    }

    /// True once the driver has begun to take a sink off its source.
    bool AwaitRemoval() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return removed_; });
    }

    /// Waits for the thread to leave; gives the number of sinks destroyed while it was held.
    std::uint32_t LetGo() {
        std::uint32_t destroyed_while_held = 0;
        {
            const std::scoped_lock lock(mutex_);
            let_go_ = true;
            destroyed_while_held = destroyed_;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (handler_) RemoveVectoredExceptionHandler(std::exchange(handler_, nullptr));
        if (page_) VirtualFree(std::exchange(page_, nullptr), 0, MEM_RELEASE);
        return destroyed_while_held;
    }

    std::uint32_t Destroyed() {
        const std::scoped_lock lock(mutex_);
        return destroyed_;
    }

private:
    using Table = void* const*;

    static constexpr std::size_t kPageSize = 4096;

    void Reset(const std::vector<IRemoteAudioSink*>& sinks) {
        const std::scoped_lock lock(mutex_);
        sinks_ = sinks;
        held_ = left_ = removed_ = let_go_ = false;
        destroyed_ = 0;
    }

    void Watch(IRemoteAudioSink* sink) {
        Table& table = *reinterpret_cast<Table*>(sink);
        original_ = table;
        watching_table_ = {reinterpret_cast<void*>(OnDestroy), original_[1]};
        table = watching_table_.data();
    }

    static LONG CALLBACK OnFault(EXCEPTION_POINTERS* exception);
    static void __thiscall OnDestroy(IRemoteAudioSink* sink);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<IRemoteAudioSink*> sinks_;
    bool held_ = false;
    bool left_ = false;
    bool removed_ = false;
    bool let_go_ = false;
    std::uint32_t destroyed_ = 0;

    Table original_ = nullptr;
    std::array<void*, 2> watching_table_{};
    std::uint8_t* page_ = nullptr;
    void* handler_ = nullptr;
    std::thread thread_;
};

HeldDelivery g_delivery;

LONG CALLBACK HeldDelivery::OnFault(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    auto* const address = reinterpret_cast<std::uint8_t*>(record.ExceptionInformation[1]);
    HeldDelivery& self = g_delivery;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || address < self.page_ ||
        address >= self.page_ + kPageSize) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    {
        std::unique_lock lock(self.mutex_);
        self.held_ = true;
        self.changed_.notify_all();
        self.changed_.wait_for(lock, kPatience, [&] { return self.let_go_; });
    }
    DWORD previous = 0;
    VirtualProtect(self.page_, kPageSize, PAGE_READONLY, &previous);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Counted once it has returned, when the sink is gone.
void __thiscall HeldDelivery::OnDestroy(IRemoteAudioSink* sink) {
    HeldDelivery& self = g_delivery;
    *reinterpret_cast<Table*>(sink) = self.original_;
    sink->Destroy();
    const std::scoped_lock lock(self.mutex_);
    ++self.destroyed_;
}

class StereoSource : public IRemoteAudioSource {
public:
    explicit StereoSource(std::uint8_t id) : id_(id) {}

    void Destroy() override {}
    std::uint8_t GetId() override { return id_; }
    std::uint8_t GetChannels() override { return 2; }
    std::uint8_t GetBitsPerSample() override { return 16; }
    std::uint32_t GetSampleRate() override { return 48'000; }
    State GetState() override { return State::kActive; }

private:
    const std::uint8_t id_;
};

class Source final : public StereoSource {
public:
    Source() : StereoSource(1) {}

    void AddSink(IRemoteAudioSink* sink) override {
        const std::scoped_lock lock(mutex_);
        sinks_.push_back(sink);
    }

    void RemoveSink(IRemoteAudioSink* sink) override {
        g_delivery.NoteRemoval(sink);
        humming_ = false;
        if (hum_.joinable()) hum_.join();
        const std::scoped_lock lock(mutex_);
        std::erase(sinks_, sink);
    }

    std::vector<IRemoteAudioSink*> Sinks() {
        const std::scoped_lock lock(mutex_);
        return sinks_;
    }

    void Play(const std::uint8_t* data, std::uint32_t size) {
        const std::scoped_lock lock(mutex_);
        for (IRemoteAudioSink* sink : sinks_) sink->OnData(data, size);
    }

    /// Ends when a sink is removed.
    void Hum() {
        humming_ = true;
        hum_ = std::thread([this] {
            const std::array<std::uint8_t, 1920> ten_milliseconds{};
            for (; humming_; Sleep(0)) Play(ten_milliseconds.data(), ten_milliseconds.size());
        });
    }

private:
    std::mutex mutex_;
    std::vector<IRemoteAudioSink*> sinks_;
    std::atomic<bool> humming_ = false;
    std::thread hum_;
};

Source g_source;

/// A thread that takes the first source's sinks when the driver stops listening, and calls each of
/// them once while the library is unloaded, the moment at which a thread that was on its way may
/// still come in. The unload ends it, as it ends the library's other threads. The sinks are the
/// driver's own objects, so to see whether it destroyed one, each is given a table whose first slot
/// destroys it and takes note; and as one could be freed some other way, its heap block must still
/// be in use too.
class LateCaller {
public:
    bool Start(standin::LateSinkCalls* record) {
        {
            const std::scoped_lock lock(mutex_);
            if (thread_) return false;
            record_ = record;
            *record_ = {};
            step_ = Step::kWaiting;
        }
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        return thread_ != nullptr;
    }

    /// In RemoveObserver, before any sink is taken off: returns once the thread has taken them.
    void Take() {
        std::unique_lock lock(mutex_);
        if (step_ != Step::kWaiting) return;
        step_ = Step::kTaking;
        changed_.notify_all();
        changed_.wait_for(lock, kPatience, [this] { return step_ != Step::kTaking; });
    }

    /// In the library's unload. The thread needs no loader lock to call the sinks, and is ended
    /// where it waits, in no code of this library.
    void CallAndEnd() {
        if (!thread_) return;
        {
            std::unique_lock lock(mutex_);
            if (step_ == Step::kTaken) {
                step_ = Step::kCalling;
                changed_.notify_all();
                changed_.wait_for(lock, kPatience, [this] { return step_ == Step::kCalled; });
            }
        }
        TerminateThread(thread_, 0);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(std::exchange(thread_, nullptr));
    }

private:
    using Table = void* const*;

    enum class Step { kIdle, kWaiting, kTaking, kTaken, kCalling, kCalled };

    struct Taken {
        IRemoteAudioSink* sink;
        bool destroyed;
    };

    static DWORD WINAPI Run(void* self) {
        static_cast<LateCaller*>(self)->Serve();
        return 0;
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return step_ == Step::kTaking; });
        for (IRemoteAudioSink* sink : g_source.Sinks()) Watch(sink);
        record_->taken = taken_.size();
        Advance(Step::kTaken);

        changed_.wait(lock, [this] { return step_ == Step::kCalling; });
        for (Taken& taken : taken_) {
            if (taken.destroyed || standin::BytesInUseFrom(taken.sink) < sizeof(Table)) {
                ++record_->freed;
                continue;
            }
            *reinterpret_cast<Table*>(taken.sink) = original_;  // The driver frees it later.
            lock.unlock();
            const std::array<std::uint8_t, kFrameSize> frame{};
            taken.sink->OnData(frame.data(), frame.size());
            lock.lock();
            ++record_->called;
        }
        taken_.clear();
        Advance(Step::kCalled);
        lock.unlock();
        Sleep(INFINITE);
    }

    void Advance(Step step) {
        step_ = step;
        changed_.notify_all();
    }

    void Watch(IRemoteAudioSink* sink) {
        Table& table = *reinterpret_cast<Table*>(sink);
        original_ = table;
        watching_table_ = {reinterpret_cast<void*>(OnDestroy), original_[1]};
        table = watching_table_.data();
        taken_.push_back({sink, false});
    }

    static void __thiscall OnDestroy(IRemoteAudioSink* sink);

    std::mutex mutex_;
    std::condition_variable changed_;
    Step step_ = Step::kIdle;
    standin::LateSinkCalls* record_ = nullptr;
    std::vector<Taken> taken_;
    Table original_ = nullptr;
    std::array<void*, 2> watching_table_{};
    HANDLE thread_ = nullptr;
};

LateCaller g_late_caller;

void __thiscall LateCaller::OnDestroy(IRemoteAudioSink* sink) {
    LateCaller& self = g_late_caller;
    {
        const std::scoped_lock lock(self.mutex_);
        *reinterpret_cast<Table*>(sink) = self.original_;
        for (Taken& taken : self.taken_) taken.destroyed |= taken.sink == sink;
    }
    sink->Destroy();
}

/// Announced by a thread of its own, which its AddSink keeps until it is let go.
class HeldSource final : public StereoSource {
public:
    HeldSource() : StereoSource(2) {}

    void AddSink(IRemoteAudioSink* sink) override {
        std::unique_lock lock(mutex_);
        sinks_.push_back(sink);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }

    void RemoveSink(IRemoteAudioSink* sink) override {
        const std::scoped_lock lock(mutex_);
        std::erase(sinks_, sink);
    }

    /// True once the thread is held.
    bool Announce(IRemoteAudioSourcesObserver* observer) {
        announcer_ = std::thread([this, observer] { observer->OnAudioSourceAdded(this); });
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return held_; });
    }

    /// Waits for the thread to leave; gives the number of sinks that the source still has.
    std::uint32_t LetGo() {
        {
            const std::scoped_lock lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
        if (announcer_.joinable()) announcer_.join();
        const std::scoped_lock lock(mutex_);
        return sinks_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<IRemoteAudioSink*> sinks_;
    bool held_ = false;
    std::thread announcer_;
};

HeldSource g_held_source;

class Controller final : public IRemoteAudioSourcesController {
public:
    IRemoteAudioSourcesObserver* Observer() {
        const std::scoped_lock lock(mutex_);
        return observer_;
    }

    /// True once an observer has been removed.
    bool AwaitRemoval() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return removed_; });
    }

private:
    void Destroy() override {}

    void AddObserver(IRemoteAudioSourcesObserver* observer) override {
        const std::scoped_lock lock(mutex_);
        observer_ = observer;
        removed_ = false;
    }

    void RemoveObserver(IRemoteAudioSourcesObserver*) override {
        g_late_caller.Take();
        {
            const std::scoped_lock lock(mutex_);
            observer_ = nullptr;
            removed_ = true;
        }
        changed_.notify_all();
    }

    std::uint32_t EnumerateSources(SourceCallback callback, void* context) override {
        callback(&g_source, context);
        return 1;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    IRemoteAudioSourcesObserver* observer_ = nullptr;
    bool removed_ = false;
};

Controller g_controller;

}  // namespace

extern "C" IRemoteAudioSourcesController* GetRemoteAudioSourcesController() {
    return &g_controller;
}

extern "C" void StandinPlay(const std::uint8_t* data, std::uint32_t size) {
    g_source.Play(data, size);
}

extern "C" void StandinHum() {
    g_source.Hum();
}

/// False when no observer is there, or the driver gave the source no sink.
extern "C" bool StandinHold() {
    IRemoteAudioSourcesObserver* const observer = g_controller.Observer();
    return observer && g_held_source.Announce(observer);
}

/// Waits for the driver to remove its observer; false if it does not.
extern "C" bool StandinAwaitRemoval() {
    return g_controller.AwaitRemoval();
}

extern "C" std::uint32_t StandinLetGo() {
    return g_held_source.LetGo();
}

/// False when the source has no sink, or the driver did not read the frame.
extern "C" bool StandinHoldDelivery() {
    const std::vector<IRemoteAudioSink*> sinks = g_source.Sinks();
    return !sinks.empty() && g_delivery.Start(sinks);
}

/// Waits for the driver to begin to remove a sink of that delivery; false if it does not.
extern "C" bool StandinAwaitSinkRemoval() {
    return g_delivery.AwaitRemoval();
}

/// Waits for the thread to leave; gives the number of its sinks destroyed before it was let go.
extern "C" std::uint32_t StandinLetGoOfDelivery() {
    return g_delivery.LetGo();
}

extern "C" std::uint32_t StandinDestroyedSinks() {
    return g_delivery.Destroyed();
}

/// Tells the observer, on the caller's thread, that the first source is gone.
extern "C" bool StandinWithdrawSource() {
    IRemoteAudioSourcesObserver* const observer = g_controller.Observer();
    if (observer) observer->OnAudioSourceRemoved(&g_source);
    return observer != nullptr;
}

/// Has a thread take the first source's sinks when the driver next stops listening, and call them
/// while the library is unloaded. What it finds goes to `record`, once the library is unloaded.
extern "C" bool StandinCallLate(standin::LateSinkCalls* record) {
    return g_late_caller.Start(record);
}

// Before the globals above are destroyed. At the process's end the threads are gone already.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* process_ends) {
    if (reason == DLL_PROCESS_DETACH && !process_ends) g_late_caller.CallAndEnd();
    return TRUE;
}
