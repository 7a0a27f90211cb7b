// The audio listener, with one source of 16-bit stereo at 48 kHz. Two further exports make it
// sound: StandinPlay once, on the caller's thread, and StandinHum without end, on its own.

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/audio/interfaces.h"

namespace {

class Source final : public IRemoteAudioSource {
public:
    void Destroy() override {}
    std::uint8_t GetId() override { return 1; }
    std::uint8_t GetChannels() override { return 2; }
    std::uint8_t GetBitsPerSample() override { return 16; }
    std::uint32_t GetSampleRate() override { return 48'000; }
    State GetState() override { return State::kActive; }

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

class Controller final : public IRemoteAudioSourcesController {
    void Destroy() override {}
    void AddObserver(IRemoteAudioSourcesObserver*) override {}
    void RemoveObserver(IRemoteAudioSourcesObserver*) override {}

    std::uint32_t EnumerateSources(SourceCallback callback, void* context) override {
        callback(&g_source, context);
        return 1;
    }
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
