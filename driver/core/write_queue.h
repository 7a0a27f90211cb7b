#pragma once

#include <cstdint>
#include <list>
#include <span>
#include <vector>

#include "driver/win32/critical_section.h"

/// A buffer that is filled once and then consumed from the front.
class WriteBuf {
public:
    explicit WriteBuf(std::size_t size) : size_(size) { bytes_.reserve(size); }

    bool Append(std::span<const std::uint8_t> data);
    bool IsFull() const { return bytes_.size() == size_; }

    std::span<const std::uint8_t> Unconsumed() const {
        return std::span(bytes_).subspan(consumed_);
    }
    void Remove(std::size_t count);

private:
    std::size_t size_;
    std::vector<std::uint8_t> bytes_;
    std::size_t consumed_ = 0;
};

/// A queue of buffers for any thread. A buffer joins it only when it has been filled.
class WriteQueue {
public:
    /// Keeps other threads out until `Unlock`. False when the calling thread has it locked already.
    bool LockForWrite();

    /// False unless the queue is locked and has no open buffer.
    bool Unlock();

    /// Opens a buffer. False unless the calling thread has the queue locked, and none is open.
    bool AddBuffer(std::size_t size);
    bool Append(std::span<const std::uint8_t> data);

    /// Closes the open buffer: it is queued if it is full, and dropped otherwise.
    bool Finish();

    /// What is left of the oldest buffer, valid until it is removed.
    std::span<const std::uint8_t> Peek() const;
    bool IsEmpty() const;

    /// Consumes bytes of the oldest buffer, and tells whether that was the end of it. Throws
    /// `std::out_of_range` when there are not so many.
    bool Remove(std::size_t count);

private:
    mutable nrvb::CriticalSection section_;
    std::list<WriteBuf> buffers_;
    std::list<WriteBuf> open_;  ///< At most one; a list, so that queueing it cannot fail.
    bool writer_lock_ = false;
};
