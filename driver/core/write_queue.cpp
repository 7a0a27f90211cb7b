#include "driver/core/write_queue.h"

#include <mutex>
#include <stdexcept>

bool WriteBuf::Append(std::span<const std::uint8_t> data) {
    if (data.size() > size_ - bytes_.size()) return false;
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return true;
}

void WriteBuf::Remove(std::size_t count) {
    if (count > Unconsumed().size()) {
        throw std::out_of_range("WriteBuf::Remove(): count is out of range");
    }
    consumed_ += count;
}

bool WriteQueue::LockForWrite() {
    std::unique_lock lock(section_);
    if (writer_lock_) return false;
    writer_lock_ = true;
    lock.release();
    return true;
}

bool WriteQueue::Unlock() {
    const std::scoped_lock lock(section_);
    if (!writer_lock_ || !open_.empty()) return false;
    writer_lock_ = false;
    section_.unlock();
    return true;
}

bool WriteQueue::AddBuffer(std::size_t size) {
    const std::scoped_lock lock(section_);
    if (!writer_lock_ || !open_.empty()) return false;
    open_.emplace_back(size);
    return true;
}

bool WriteQueue::Append(std::span<const std::uint8_t> data) {
    const std::scoped_lock lock(section_);
    return !open_.empty() && open_.front().Append(data);
}

bool WriteQueue::Finish() {
    const std::scoped_lock lock(section_);
    const bool full = !open_.empty() && open_.front().IsFull();
    // An empty buffer would read as an empty queue, and hide those behind it.
    if (full && !open_.front().Unconsumed().empty()) buffers_.splice(buffers_.end(), open_);
    open_.clear();
    return full;
}

std::span<const std::uint8_t> WriteQueue::Peek() const {
    const std::scoped_lock lock(section_);
    if (buffers_.empty()) return {};
    return buffers_.front().Unconsumed();
}

bool WriteQueue::IsEmpty() const {
    return Peek().empty();
}

bool WriteQueue::Remove(std::size_t count) {
    const std::scoped_lock lock(section_);
    if (buffers_.empty()) throw std::out_of_range("WriteQueue::Remove(): queue is empty");
    buffers_.front().Remove(count);
    if (!buffers_.front().Unconsumed().empty()) return false;
    buffers_.pop_front();
    return true;
}
