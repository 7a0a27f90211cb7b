/*
 * Writes PCM frames into a ring in shared memory and wakes the reader in the other process. A
 * write works out the header that its format calls for, takes the named mutex, and goes on from
 * the shared header only if that agrees with the format and its indices are in range. The frames
 * are copied first and the header is stored last, all under the mutex; the event is set after its
 * release. A mutex that cannot be had costs the frames of that write, and the caller is not told.
 */
#include "driver/audio/audio_ring.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ipc {
namespace {

SimpleEvent create_event(const std::string& name, bool manual_reset) {
    return checked(SimpleEvent(CreateEventA(nullptr, manual_reset, FALSE, name.c_str())),
                   "CreateEvent failed");
}

}  // namespace

// The data event resets itself, so one signal releases one wait. The end event stays set, so a
// reader that looks later still sees it.
SharedMemoryForAudio::SharedMemoryForAudio(Handle mapping, const std::string& name,
                                           access_mode access, bool owner)
    : SharedMemory(std::move(mapping), access),
      owner_(owner),
      mutex_(name + "_mtx"),
      data_available_(create_event(name + "_data_available_event", /*manual_reset=*/false)),
      terminate_(create_event(name + "_terminate_event", /*manual_reset=*/true)) {
    if (owner_) store({});
}

SharedMemoryForAudio::~SharedMemoryForAudio() {
    if (owner_) terminate_.Set();
}

std::uint32_t SharedMemoryForAudio::write(std::uint32_t sample_rate, std::int16_t bytes_per_sample,
                                          std::int16_t channels, const std::uint8_t* data,
                                          std::uint32_t frames) {
    if (bytes_per_sample <= 0 || channels <= 0) return 0;
    // An empty ring in the caller's format. For 16-bit stereo the capacity is (38,400 - 20) / 4 =
    // 9595 frames.
    const ring_header format{
        .sample_rate = sample_rate,
        .bytes_per_sample = static_cast<std::uint16_t>(bytes_per_sample),
        .channels = static_cast<std::uint16_t>(channels),
        .read_index = 0,
        .frame_count = 0,
        .capacity = (usable_size - sizeof(ring_header)) / (bytes_per_sample * channels),
    };
    // A frame larger than the ring would make `append` divide by zero.
    if (format.capacity == 0) return 0;

    // `lock` gives up after a time-out, and `try_lock` at once. The first success clears
    // `stalled_`, and later writes may wait again.
    const bool locked = stalled_ ? mutex_.try_lock() : mutex_.lock();
    stalled_ = !locked;
    if (!locked) return frames;
    {
        // The mutex is already held, so the guard only releases it. Its scope ends before the
        // event is set, so that a woken reader does not run into the writer's lock.
        const std::lock_guard lock(mutex_, std::adopt_lock);
        append(trusted_header(format), data, frames);
    }
    data_available_.Set();
    return frames;
}

// Only a copy can be checked: the reader may change the original at any time, mutex or not.
ring_header SharedMemoryForAudio::trusted_header(const ring_header& format) const {
    ring_header header;
    std::memcpy(&header, start(), sizeof header);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // The compiler must not read it again.

    // These bounds keep each position that `append` computes inside the ring. A header that fails
    // any of them is replaced by the empty one, which drops the unread frames.
    const bool fits = header.sample_rate == format.sample_rate &&
                      header.bytes_per_sample == format.bytes_per_sample &&
                      header.channels == format.channels && header.capacity == format.capacity &&
                      header.read_index < header.capacity && header.frame_count <= header.capacity;
    return fits ? header : format;
}

void SharedMemoryForAudio::store(const ring_header& header) {
    std::memcpy(start(), &header, sizeof header);
}

void SharedMemoryForAudio::append(ring_header header, const std::uint8_t* data,
                                  std::uint32_t frames) {
    const std::size_t frame_size = std::size_t{header.bytes_per_sample} * header.channels;
    while (frames > 0) {
        // With 9500 of 9595 frames unread from index 0, a write of 480 first puts 95 at position
        // 9500. The other 385 go to position 0, and the count of 9980 is cut to 9595 with the
        // oldest frame now at 385.
        const std::uint32_t position = (header.read_index + header.frame_count) % header.capacity;
        const std::uint32_t count = std::min(header.capacity - position, frames);
        SharedMemory::write(sizeof header + position * frame_size, data, count * frame_size);

        header.frame_count += count;
        if (header.frame_count > header.capacity) {
            header.frame_count = header.capacity;
            header.read_index = (position + count) % header.capacity;
        }
        data += count * frame_size;
        frames -= count;
    }
    store(header);
}

}  // namespace ipc

std::unique_ptr<ipc::SharedMemoryForAudio> create_audio_shared_memory(const std::string& name,
                                                                      ipc::access_mode access,
                                                                      bool owner) {
    // The mapping has no name of its own; `name` goes only to the mutex and the events.
    Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      ipc::SharedMemoryForAudio::mapping_size, nullptr));
    return std::make_unique<ipc::SharedMemoryForAudio>(
        ipc::checked(std::move(mapping), "CreateFileMapping failed"), name, access, owner);
}
