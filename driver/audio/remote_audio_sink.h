#pragma once

#include <functional>
#include <span>

#include "driver/audio/interfaces.h"

/// What a source says of itself.
struct AudioSourceInfo {
    std::uint8_t id;
    std::uint8_t channels;
    std::uint8_t bits_per_sample;
    std::uint32_t sample_rate;
};

using AudioCallback = std::function<void(const AudioSourceInfo&, std::span<const std::uint8_t>)>;

/// Passes a source's audio to a callback, together with its format.
class RemoteAudioSink final : public IRemoteAudioSink {
public:
    RemoteAudioSink(AudioCallback callback, const AudioSourceInfo& source);

    void Destroy() noexcept override { delete this; }
    void OnData(const std::uint8_t* data, std::uint32_t size) noexcept override;

private:
    const AudioCallback callback_;
    const AudioSourceInfo source_;
};

class RemoteAudioSinkFactory {
public:
    virtual ~RemoteAudioSinkFactory() = default;
    virtual RemoteAudioSinkPtr Create(AudioCallback callback, const AudioSourceInfo& source) = 0;
};

class DiduvRemoteAudioSinkFactory final : public RemoteAudioSinkFactory {
public:
    RemoteAudioSinkPtr Create(AudioCallback callback, const AudioSourceInfo& source) override;
};
