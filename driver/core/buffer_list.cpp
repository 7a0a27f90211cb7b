#include "driver/core/buffer_list.h"

#include <algorithm>
#include <utility>

#include "driver/logging/contain.h"

BufferList::BufferList(bool blocking)
    : data_available_(blocking ? win32::make_event(/*auto_reset=*/true) : SimpleEvent()) {}

BufferList::Token BufferList::Reserve(std::size_t size) {
    if (!queue_.LockForWrite()) return Token::kNone;
    if (Contain([&] { queue_.AddBuffer(size); })) return Token::kOpen;
    queue_.Unlock();
    return Token::kNone;
}

bool BufferList::Write(Token token, std::span<const std::uint8_t> data) {
    return token != Token::kNone && queue_.Append(data);
}

bool BufferList::Commit(Token token) {
    if (token == Token::kNone) return false;
    const bool queued = queue_.Finish();
    queue_.Unlock();
    if (queued) WakeReader();
    return queued;
}

std::span<const std::uint8_t> BufferList::Get(std::size_t limit) {
    auto oldest = queue_.Peek();
    while (oldest.empty() && data_available_ && !aborted_ && data_available_.Wait()) {
        oldest = queue_.Peek();
    }
    last_length_ = std::min(oldest.size(), limit);
    return oldest.first(last_length_);
}

void BufferList::Pop() {
    if (last_length_ > 0) queue_.Remove(std::exchange(last_length_, 0));
}

void BufferList::Abort() {
    aborted_ = true;
    WakeReader();
}

void BufferList::WakeReader() const {
    if (data_available_) data_available_.Set();
}
