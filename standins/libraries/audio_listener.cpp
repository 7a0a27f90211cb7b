// The audio listener, with one source of 16-bit stereo at 48 kHz. Two further exports make it
// sound: StandinPlay once, on the caller's thread, and StandinHum without end, on its own. And
// StandinHold has a thread of its own announce a second source, whose AddSink keeps that thread
// inside the driver's callback until StandinLetGo. Like a library that promises nothing more,
// RemoveObserver does not wait for it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/audio/interfaces.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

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
        humming_ = false;
        if (hum_.joinable()) hum_.join();
        const std::scoped_lock lock(mutex_);
        std::erase(sinks_, sink);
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
