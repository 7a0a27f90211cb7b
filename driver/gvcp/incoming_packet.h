#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "driver/gvcp/error.h"
#include "driver/gvcp/wire.h"

namespace gvcp {

/// A message that is put together from its chunks and then read.
///
/// Every chunk counts as being of the full chunk size: what a short one lacks reads as zeros.
/// Only `read_received` refuses such bytes.
class incoming_packet {
public:
    static constexpr std::size_t max_chunks = 16'384;

    explicit incoming_packet(std::size_t chunk_size) noexcept
        : payload_size_(chunk_size - sizeof(chunk_header)) {}

    /// Adds the next chunk. True when it was the message's last.
    bool append(bytes chunk) noexcept {
        const auto flags = zero_filled<chunk_header>(chunk).flags;
        bytes payload = chunk.subspan(std::min(chunk.size(), sizeof(chunk_header)));
        payload = payload.first(std::min(payload.size(), payload_size_));

        if (empty()) header_ = zero_filled<message_header>(payload);
        if (!failed(damage_)) keep(payload);
        return (flags & chunk_header::more_follow) == 0;
    }

    bool empty() const noexcept { return chunk_count_ == 0; }

    /// Known even when the body had to be given up.
    const message_header& header() const noexcept { return header_; }

    /// Why the body was given up, or success.
    status damage() const noexcept { return damage_; }

    template <class Field>
    Field read() {
        const std::size_t start = position_;
        skip(sizeof(Field));
        return zero_filled<Field>(bytes(message_).subspan(std::min(start, message_.size())));
    }

    /// The next `size` bytes, all of which must really have arrived.
    bytes read_received(std::size_t size) {
        if (position_ > received_ || size > received_ - position_) {
            throw exception(status::malformed_message);
        }
        return bytes(message_).subspan(std::exchange(position_, position_ + size), size);
    }

    void skip(std::size_t size) {
        if (size > chunk_count_ * payload_size_ - position_) {
            throw exception(status::malformed_message);
        }
        position_ += size;
    }

    /// Takes over the memory of a message that has been handled, unless it is large.
    void recycle(incoming_packet& spent) noexcept {
        constexpr std::size_t max_recycled = 256 * 1024;
        if (!empty() || spent.message_.capacity() > max_recycled) return;
        spent.message_.clear();
        message_.swap(spent.message_);
    }

private:
    template <class Field>
    static Field zero_filled(bytes source) noexcept {
        Field field{};
        std::copy_n(source.data(), std::min(source.size(), sizeof field),
                    reinterpret_cast<std::uint8_t*>(&field));
        return field;
    }

    void keep(bytes payload) noexcept {
        if (chunk_count_ == max_chunks) return give_up(status::incorrect_length);
        const std::size_t start = chunk_count_++ * payload_size_;
        if (received_ == start) received_ += payload.size();
        try {
            message_.resize(start);
            message_.insert(message_.end(), payload.begin(), payload.end());
        } catch (const std::bad_alloc&) {
            give_up(status::generic_error);
        }
    }

    void give_up(status reason) noexcept {
        damage_ = reason;
        message_ = std::vector<std::uint8_t>();
        received_ = 0;
    }

    std::size_t payload_size_;
    message_header header_{};
    status damage_ = status::success;
    std::vector<std::uint8_t> message_;
    std::size_t chunk_count_ = 0;
    std::size_t received_ = 0;  ///< The bytes before the first that a short chunk left out.
    std::size_t position_ = sizeof(message_header);
};

}  // namespace gvcp
