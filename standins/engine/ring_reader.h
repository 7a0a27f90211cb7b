#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/win32/handle.h"

namespace standin::engine {

/// An engine's view of an audio ring, written from the documented layout alone.
class RingReader {
public:
    explicit RingReader(const std::string& attach_text);
    ~RingReader() { UnmapViewOfFile(ring_); }

    /// Waits for data, and gives the header and the unread frames, oldest first.
    std::vector<std::uint8_t> Read();

    void Stall() { WaitForSingleObject(mutex_.get(), INFINITE); }
    void Free() { ReleaseMutex(mutex_.get()); }
    void AwaitEnd() { terminate_.Wait(); }

    /// Waits for the data event as a reader that opened it only to wait would: gives a `Wake`.
    std::uint32_t AwaitData(DWORD timeout_ms) const;

private:
    std::uint8_t* ring_ = nullptr;
    Handle mutex_;
    SimpleEvent data_available_;
    SimpleEvent terminate_;
};

}  // namespace standin::engine
