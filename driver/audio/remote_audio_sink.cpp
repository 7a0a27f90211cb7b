#include "driver/audio/remote_audio_sink.h"

#include <utility>

#include "driver/logging/contain.h"

RemoteAudioSink::RemoteAudioSink(AudioCallback callback, const AudioSourceInfo& source)
    : callback_(std::move(callback)), source_(source) {}

void RemoteAudioSink::Destroy() noexcept {
    calls_.close();
    calls_.drain();
    delete this;
}

void RemoteAudioSink::OnData(const std::uint8_t* data, std::uint32_t size) noexcept {
    const CallbackGate::Pass pass(calls_);
    if (pass && callback_) Contain([&] { callback_(source_, {data, data ? size : 0}); });
}

RemoteAudioSinkOwner DiduvRemoteAudioSinkFactory::Create(AudioCallback callback,
                                                         const AudioSourceInfo& source) {
    return RemoteAudioSinkOwner(new RemoteAudioSink(std::move(callback), source));
}
