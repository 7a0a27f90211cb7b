#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "driver/audio/shared_memory.h"

namespace ipc {

/// The start of a ring; the frames follow it. The reader can write here too.
struct ring_header {
    std::uint32_t sample_rate;
    std::uint16_t bytes_per_sample;
    std::uint16_t channels;
    std::uint32_t read_index;
    std::uint32_t frame_count;
    std::uint32_t capacity;
};
static_assert(sizeof(ring_header) == 20 && offsetof(ring_header, channels) == 6 &&
              offsetof(ring_header, read_index) == 8 && offsetof(ring_header, capacity) == 16);

/// A ring of PCM frames that an engine reads from its own process. It never waits for the reader:
/// when it is full, the oldest frames are overwritten.
class SharedMemoryForAudio : public SharedMemory<38400, 4> {
public:
    /// The `owner` clears the header, and tells the reader when the ring ends.
    SharedMemoryForAudio(Handle mapping, const std::string& name, access_mode access, bool owner);
    ~SharedMemoryForAudio();

    /// Appends frames; a change of format discards the unread ones. Gives `frames`, even when they
    /// were dropped because the reader kept the mutex, and 0 for a format that the ring cannot
    /// hold. Once the mutex has timed out, writes do not wait for it again until they find it free.
    std::uint32_t write(std::uint32_t sample_rate, std::int16_t bytes_per_sample,
                        std::int16_t channels, const std::uint8_t* data, std::uint32_t frames);

private:
    ring_header trusted_header(const ring_header& format) const;
    void store(const ring_header& header);
    void append(ring_header header, const std::uint8_t* data, std::uint32_t frames);

    const bool owner_;
    NamedMutex mutex_;
    /// A reader that keeps the mutex must cost the writer, who also serves the other rings, one
    /// time-out and not one for every write.
    std::atomic<bool> stalled_ = false;
    const SimpleEvent data_available_;
    const SimpleEvent terminate_;
};

}  // namespace ipc

/// Throws `std::system_error` when one of the ring's objects cannot be created.
std::unique_ptr<ipc::SharedMemoryForAudio> create_audio_shared_memory(const std::string& name,
                                                                      ipc::access_mode access,
                                                                      bool owner);
