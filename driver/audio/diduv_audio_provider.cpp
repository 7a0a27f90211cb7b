#include "driver/audio/diduv_audio_provider.h"

#include <utility>
#include <vector>

#include "driver/logging/contain.h"
#include "driver/win32/lumora_util.h"

namespace {

// The library may go on calling the sink until its removal returns, and calls may still be inside
// after that. They do nothing from the start of the removal, and freeing the sink waits for them.
void Withdraw(IRemoteAudioSource* source, RemoteAudioSink& sink) noexcept {
    sink.close();
    Contain([&] { source->RemoveSink(&sink); });
}

}  // namespace

DiduvAudioProvider::DiduvAudioProvider(IRemoteAudioSourcesController* controller,
                                       std::unique_ptr<RemoteAudioSinkFactory> sink_factory)
    : controller_(controller), sink_factory_(std::move(sink_factory)) {}

DiduvAudioProvider::~DiduvAudioProvider() {
    Detach();
}

// A listener thread that took a sink or the observer before the removal may still be on its way
// in, and only the library's unload ends it. So these sinks are freed only with the provider. A
// connect that comes later must not subscribe again.
void DiduvAudioProvider::Detach() noexcept {
    {
        const std::scoped_lock lock(subscription_mutex_);
        if (std::exchange(detached_, true)) return;
        detaching_ = true;
        callbacks_.close();
        unsubscribe();
        Contain([&] { detached_sinks_ = unregisterAllAudioSinks(); });
    }
    callbacks_.drain();

    // A callback that was inside may have given a source a sink since.
    const std::scoped_lock lock(subscription_mutex_);
    Contain([&] {
        for (auto& [source, entry] : unregisterAllAudioSinks()) {
            const std::scoped_lock sinks_lock(sinks_mutex_);
            if (entry.attached) late_sinks_.push_back(std::move(entry.attached));
        }
    });
}

kiro::connect_result DiduvAudioProvider::connect(std::int32_t kind) noexcept {
    kiro::connect_result result;
    Sinks withdrawn;  // Freed after the lock, as in a disconnect.
    Contain([&] {
        const std::scoped_lock lock(subscription_mutex_);
        if (!detached_ && subscribe(withdrawn) && kind == shared_memory_kind) {
            result = addConnection();
        }
    });
    LUMORA_TRACE("kind %d: connection %d", kind, result.id);
    return result;
}

kiro::connect_result DiduvAudioProvider::addConnection() {
    const std::int32_t id = ++last_connection_id_;
    std::string unique = LumoraUtil::CreateGuid();
    if (unique.empty()) unique = LumoraUtil::CreateRandomGuid();
    const std::string name = "SysAudShmMavRtcEngine_" + unique + "_" + std::to_string(id);

    Ring ring = create_audio_shared_memory(name, ipc::access_mode::read_write, /*owner=*/true);
    kiro::connect_result result{
        id, 1,
        "pid=" + std::to_string(GetCurrentProcessId()) + ";handle=" +
            std::to_string(reinterpret_cast<std::uintptr_t>(ring->mapping())) + ";name=" + name};

    const std::scoped_lock lock(connections_mutex_);
    connections_.emplace(id, std::move(ring));
    return result;
}

// The last one returns once every listener thread that was inside a sink has left it.
void DiduvAudioProvider::disconnect(std::int32_t id) noexcept {
    Sinks removed;  // Freed after the lock, which a connect may be waiting for.
    const std::scoped_lock subscription_lock(subscription_mutex_);
    {
        const std::scoped_lock lock(connections_mutex_);
        if (connections_.erase(id) == 0) LUMORA_TRACE_ERROR("no connection %d", id);
        if (!connections_.empty()) return;
    }
    unsubscribe();
    removed = unregisterAllAudioSinks();
}

bool DiduvAudioProvider::subscribe(Sinks& withdrawn) {
    if (subscribed_) return true;
    if (!controller_) {
        LUMORA_TRACE_ERROR("no controller");
        return false;
    }
    controller_->AddObserver(this);
    subscribed_ = true;
    std::uint32_t result = 0;
    // Sources that it missed would get no sink until they are added again: the next connect tries
    // again. Those that it gave one before it failed would keep it, with nobody to hear that they
    // are removed.
    if (!Contain([&] { result = controller_->EnumerateSources(onSourceEnumerated, this); })) {
        unsubscribe();
        withdrawn = unregisterAllAudioSinks();
        return false;
    }
    LUMORA_TRACE("EnumerateSources: %u", result);
    return true;
}

void DiduvAudioProvider::unsubscribe() {
    if (std::exchange(subscribed_, false)) Contain([&] { controller_->RemoveObserver(this); });
}

void WINAPI DiduvAudioProvider::onSourceEnumerated(IRemoteAudioSource* source,
                                                   void* self) noexcept {
    if (!source || !self) return;
    auto& provider = *static_cast<DiduvAudioProvider*>(self);
    const CallbackGate::Pass pass(provider.callbacks_);
    if (pass) provider.createAndRegisterAudioSink(source);
}

void DiduvAudioProvider::OnAudioSourceAdded(IRemoteAudioSource* source) noexcept {
    const CallbackGate::Pass pass(callbacks_);
    if (!pass) return;
    if (!source) return LUMORA_TRACE_ERROR("no source");
    auto state = IRemoteAudioSource::State::kInactive;
    if (!Contain([&] { state = source->GetState(); })) return;
    LUMORA_TRACE("source %p in state %u", static_cast<void*>(source), static_cast<unsigned>(state));
    if (state == IRemoteAudioSource::State::kActive) createAndRegisterAudioSink(source);
}

void DiduvAudioProvider::createAndRegisterAudioSink(IRemoteAudioSource* source) noexcept {
    Contain([&] {
        // Declared before the lock, so that a sink which is not kept is freed without it.
        RemoteAudioSinkOwner sink =
            sink_factory_->Create(std::bind_front(&DiduvAudioProvider::onIncomingAudioData, this),
                                  {source->GetId(), source->GetChannels(),
                                   source->GetBitsPerSample(), source->GetSampleRate()});

        std::unique_lock lock(sinks_mutex_);
        if (!sinks_.try_emplace(source, SinkEntry{sink.get(), nullptr}).second) return;
        lock.unlock();
        const bool added = Contain([&] { source->AddSink(sink.get()); });
        lock.lock();

        const auto entry = sinks_.find(source);
        const bool still_ours = entry != sinks_.end() && entry->second.sink == sink.get();
        if (!added) {  // Its entry must not keep the source from being given another.
            if (still_ours) sinks_.erase(entry);
        } else if (still_ours) {
            entry->second.attached = std::move(sink);
        } else {  // It was withdrawn in the meantime.
            lock.unlock();
            Withdraw(source, *sink);
            lock.lock();
            if (detaching_) late_sinks_.push_back(std::move(sink));
        }
    });
}

void DiduvAudioProvider::OnAudioSourceRemoved(IRemoteAudioSource* source) noexcept {
    const CallbackGate::Pass pass(callbacks_);
    if (!pass) return;
    std::unique_lock lock(sinks_mutex_);
    const auto entry = sinks_.extract(source);
    lock.unlock();

    if (!entry) return LUMORA_TRACE_ERROR("source %p has no sink", static_cast<void*>(source));
    if (entry.mapped().attached) Withdraw(source, *entry.mapped().sink);
}

DiduvAudioProvider::Sinks DiduvAudioProvider::unregisterAllAudioSinks() {
    const std::scoped_lock lock(sinks_mutex_);
    for (const auto& [source, entry] : sinks_) {
        LUMORA_TRACE("source %p, sink %p", static_cast<void*>(source),
                     static_cast<void*>(entry.sink));
        if (entry.attached) Withdraw(source, *entry.sink);
    }
    return std::exchange(sinks_, {});
}

void DiduvAudioProvider::onIncomingAudioData(const AudioSourceInfo& source,
                                             std::span<const std::uint8_t> data) {
    const CallbackGate::Pass pass(callbacks_);
    if (!pass) return;
    const auto bytes_per_sample = static_cast<std::int16_t>(source.bits_per_sample / 8);
    const std::size_t frame_size = bytes_per_sample * source.channels;
    if (data.empty() || frame_size == 0) {
        return LUMORA_TRACE_ERROR("source %u gave no usable audio", source.id);
    }

    // A write can wait for a stalled engine, and a disconnect must not queue up behind it.
    std::vector<Ring> rings;
    {
        const std::scoped_lock lock(connections_mutex_);
        rings.reserve(connections_.size());
        for (const auto& connection : connections_) rings.push_back(connection.second);
    }
    for (const Ring& ring : rings) {
        Contain([&] {
            ring->write(source.sample_rate, bytes_per_sample, source.channels, data.data(),
                        data.size() / frame_size);
        });
    }
}
