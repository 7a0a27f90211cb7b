#pragma once

#include <functional>
#include <span>

#include "driver/audio/callback_gate.h"
#include "driver/audio/interfaces.h"

/// What a source says of itself.
struct AudioSourceInfo {
    std::uint8_t id;
    std::uint8_t channels;
    std::uint8_t bits_per_sample;
    std::uint32_t sample_rate;
};

using AudioCallback = std::function<void(const AudioSourceInfo&, std::span<const std::uint8_t>)>;

/// Passes a source's audio to a callback, together with its format. The listener library's threads
/// may still be inside when it is taken off its source, so it is freed only once none is.
class RemoteAudioSink final : public IRemoteAudioSink {
public:
    RemoteAudioSink(AudioCallback callback, const AudioSourceInfo& source);

    /// Waits for the calls that are inside.
    void Destroy() noexcept override;
    void OnData(const std::uint8_t* data, std::uint32_t size) noexcept override;

    /// Turns away every call that starts from now on: done before the sink is taken off its
    /// source, so that none that begins during the removal reaches the callback.
    void close() noexcept { calls_.close(); }

private:
    ~RemoteAudioSink() = default;

    CallbackGate calls_;
    const AudioCallback callback_;
    const AudioSourceInfo source_;
};

using RemoteAudioSinkOwner = std::unique_ptr<RemoteAudioSink, Destroyer>;

class RemoteAudioSinkFactory {
public:
    virtual ~RemoteAudioSinkFactory() = default;
    virtual RemoteAudioSinkOwner Create(AudioCallback callback, const AudioSourceInfo& source) = 0;
};

class DiduvRemoteAudioSinkFactory final : public RemoteAudioSinkFactory {
public:
    RemoteAudioSinkOwner Create(AudioCallback callback, const AudioSourceInfo& source) override;
};
