#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "rpc/base/header.h"

namespace rpc {

static_assert(std::endian::native == std::endian::little, "scalars travel as they lie in memory");

/// The bytes of one message: the header block, then the payload.
///
/// The byte operations throw `exception` with `errc::generic_error`, and change nothing, for a
/// null buffer or a position beyond 32 bits.
class packet {
public:
    static constexpr std::uint32_t header_size = sizeof(header);

    /// An outgoing packet without payload.
    packet();

    /// A copy of received bytes. Nothing when they are too few for a header, or too many to count.
    static std::optional<packet> from_received(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> bytes() const noexcept {
        return {buffer_.data(), std::min<std::size_t>(length_, buffer_.size())};
    }

    header header_block() const noexcept;

    /// Stores all but the length, which the packet keeps itself.
    void set_header_block(const header& value) noexcept;

    /// Writes at the write position, and ends the packet there.
    std::uint32_t write_bytes(std::span<const std::uint8_t> source) {
        const std::uint32_t count = checked_count(source.data(), source.size(), write_position_);
        const std::uint32_t start = write_position_;
        if (start + count > buffer_.size()) grow(start + count);
        std::memcpy(buffer_.data() + start, source.data(), count);
        length_ = write_position_ = start + count;
        store_length();
        return count;
    }

    /// Fills `target`, or as much of it as the bytes that remain do. Returns their number.
    std::uint32_t read_bytes(std::span<std::uint8_t> target) {
        const auto source = take(checked_count(target.data(), target.size(), read_position_));
        std::memcpy(target.data(), source.data(), source.size());
        return static_cast<std::uint32_t>(source.size());
    }

    /// Reads `count` bytes in place, or all that remain if they are fewer.
    std::span<const std::uint8_t> take(std::uint32_t count) noexcept {
        const std::uint8_t* first = buffer_.data() + read_position_;
        count = std::min(count, remaining());
        read_position_ += count;
        return {first, count};
    }

    std::uint32_t remaining() const noexcept {
        return length_ > read_position_ ? length_ - read_position_ : 0;
    }

    void rewind_to_payload() noexcept { read_position_ = header_size; }

private:
    explicit packet(std::span<const std::uint8_t> received);

    static std::uint32_t checked_count(const void* data, std::size_t count, std::uint32_t start) {
        if (!data || count > std::numeric_limits<std::uint32_t>::max() - start) refuse();
        return static_cast<std::uint32_t>(count);
    }

    [[noreturn]] static void refuse();
    void grow(std::uint32_t length);

    void store_length() noexcept {
        std::memcpy(buffer_.data() + offsetof(header, length), &length_, sizeof length_);
    }

    std::vector<std::uint8_t> buffer_;  // Longer than the message, so that few writes allocate.
    std::uint32_t length_ = header_size;
    std::uint32_t read_position_ = header_size;
    std::uint32_t write_position_ = header_size;
};

template <class T>
concept raw_scalar = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <raw_scalar T>
inline void write_scalar(packet& out, T value) {
    out.write_bytes({reinterpret_cast<const std::uint8_t*>(&value), sizeof value});
}

/// A read that fails leaves `value` alone, but consumes the bytes that there were.
template <raw_scalar T>
inline bool try_read_scalar(packet& in, T& value) noexcept {
    const auto bytes = in.take(sizeof value);
    if (bytes.size() != sizeof value) return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

}  // namespace rpc
