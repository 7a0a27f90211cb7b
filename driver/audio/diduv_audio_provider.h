#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "driver/audio/audio_ring.h"
#include "driver/audio/callback_gate.h"
#include "driver/audio/remote_audio_sink.h"
#include "driver/win32/critical_section.h"

/// Gives each connection a ring, and copies the audio of all the client's sources into all rings.
/// It listens to the sources only from the first connect until no connection is left.
class DiduvAudioProvider final : public IRemoteAudioSourcesObserver,
                                 public kiro::system_audio_provider {
public:
    /// Without a `controller` every connect fails.
    DiduvAudioProvider(IRemoteAudioSourcesController* controller,
                       std::unique_ptr<RemoteAudioSinkFactory> sink_factory);
    /// Detaches, if that has not been done.
    ~DiduvAudioProvider();

    /// Stops listening, waits for the listener library's callbacks that are running, and turns away
    /// later ones. What they use stays until the provider goes: free it after the library, whose
    /// threads may still be on their way in.
    void Detach() noexcept;

    void Destroy() noexcept override { delete this; }

    kiro::connect_result connect(std::int32_t kind) noexcept override;
    void disconnect(std::int32_t id) noexcept override;

    void OnAudioSourceAdded(IRemoteAudioSource* source) noexcept override;
    void OnAudioSourceRemoved(IRemoteAudioSource* source) noexcept override;

private:
    using Ring = std::shared_ptr<ipc::SharedMemoryForAudio>;

    /// While a sink is being added to its source, the thread that adds it is its owner.
    struct SinkEntry {
        RemoteAudioSink* sink = nullptr;
        RemoteAudioSinkPtr attached;
    };
    using Sinks = std::unordered_map<IRemoteAudioSource*, SinkEntry>;

    kiro::connect_result addConnection();
    /// On failure, gives back the sinks that it gave, to be freed with no lock held.
    bool subscribe(Sinks& withdrawn);
    void unsubscribe();
    void createAndRegisterAudioSink(IRemoteAudioSource* source) noexcept;
    /// Gives the sinks back, to be freed with no lock held: freeing one waits for its calls.
    Sinks unregisterAllAudioSinks();
    void onIncomingAudioData(const AudioSourceInfo& source, std::span<const std::uint8_t> data);

    static void WINAPI onSourceEnumerated(IRemoteAudioSource* source, void* self) noexcept;

    IRemoteAudioSourcesController* const controller_;
    const std::unique_ptr<RemoteAudioSinkFactory> sink_factory_;

    /// Held through a connect or disconnect. The listener library's callbacks never take it.
    nrvb::CriticalSection subscription_mutex_;
    bool subscribed_ = false;
    std::int32_t last_connection_id_ = 0;

    // These two are never held together.
    nrvb::CriticalSection connections_mutex_;
    std::map<std::int32_t, Ring> connections_;
    nrvb::CriticalSection sinks_mutex_;
    Sinks sinks_;

    /// Every callback of the listener library passes it; audio passes its sink's gate first.
    CallbackGate callbacks_;
    bool detached_ = false;  ///< Under `subscription_mutex_`.
    Sinks detached_sinks_;   ///< Kept for callbacks that began before the detach.
    /// Set as the detach begins; a sink that a callback gave a source after that is withdrawn and
    /// kept here, under `sinks_mutex_`.
    std::atomic<bool> detaching_ = false;
    std::vector<RemoteAudioSinkPtr> late_sinks_;
};
