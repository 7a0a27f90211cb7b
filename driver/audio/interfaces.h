#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

// The interfaces that the driver shares with NrvAudioListener.dll and mirpc.dll. The order of the
// functions is their order in the virtual tables. The other side counts a destructor as one slot
// where GCC makes two, so `Destroy` stands in for it.

struct Destroyer {
    template <class Interface>
    void operator()(Interface* object) const noexcept {
        object->Destroy();
    }
};

class IRemoteAudioSink {
public:
    virtual void Destroy() noexcept = 0;
    virtual void OnData(const std::uint8_t* data, std::uint32_t size) noexcept = 0;

protected:
    ~IRemoteAudioSink() = default;
};

using RemoteAudioSinkPtr = std::unique_ptr<IRemoteAudioSink, Destroyer>;

class IRemoteAudioSource {
public:
    enum class State : std::uint8_t { kInactive = 0, kActive = 1 };

    virtual void Destroy() = 0;
    virtual std::uint8_t GetId() = 0;
    virtual std::uint8_t GetChannels() = 0;
    virtual std::uint8_t GetBitsPerSample() = 0;
    virtual std::uint32_t GetSampleRate() = 0;
    virtual State GetState() = 0;

    /// Between the two calls the library feeds the sink, on threads of its own.
    virtual void AddSink(IRemoteAudioSink* sink) = 0;
    virtual void RemoveSink(IRemoteAudioSink* sink) = 0;

protected:
    ~IRemoteAudioSource() = default;
};

class IRemoteAudioSourcesObserver {
public:
    virtual void Destroy() noexcept = 0;
    virtual void OnAudioSourceAdded(IRemoteAudioSource* source) noexcept = 0;
    virtual void OnAudioSourceRemoved(IRemoteAudioSource* source) noexcept = 0;

protected:
    ~IRemoteAudioSourcesObserver() = default;
};

class IRemoteAudioSourcesController {
public:
    using SourceCallback = void(WINAPI*)(IRemoteAudioSource* source, void* context);

    virtual void Destroy() = 0;
    virtual std::uint32_t EnumerateSources(SourceCallback callback, void* context) = 0;
    virtual void AddObserver(IRemoteAudioSourcesObserver* observer) = 0;
    virtual void RemoveObserver(IRemoteAudioSourcesObserver* observer) = 0;

protected:
    ~IRemoteAudioSourcesController() = default;
};

namespace kiro {

/// It holds a `std::string`, so both sides must be built with the same C++ library.
struct connect_result {
    std::int32_t id = -1;
    std::uint32_t has_ring = 0;
    std::string attach_text;  ///< Tells an engine where the ring is.
};
static_assert(sizeof(connect_result) == 32 && offsetof(connect_result, attach_text) == 8);

class system_audio_provider {
public:
    /// The one kind of connection that gets a ring.
    static constexpr std::int32_t shared_memory_kind = 1;

    virtual connect_result connect(std::int32_t kind) noexcept = 0;
    virtual void disconnect(std::int32_t id) noexcept = 0;
    virtual void Destroy() noexcept = 0;

protected:
    ~system_audio_provider() = default;
};

}  // namespace kiro
