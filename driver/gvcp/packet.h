#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "driver/gvcp/error.h"
#include "driver/gvcp/wire.h"

namespace gvcp {

/// Throws unless a chunk of this size can hold a message header and state its own length.
inline std::size_t checked_chunk_size(std::size_t size) {
    if (size < sizeof(chunk_header) + sizeof(message_header) ||
        size > UINT16_MAX - sizeof(chunk_header)) {
        throw exception(status::incorrect_length);
    }
    return size;
}

/// An outgoing message, cut into chunks as it is written.
class packet {
public:
    /// With the right `body_size` the whole message takes one allocation.
    packet(std::size_t chunk_size, const message_header& header, std::size_t body_size)
        : chunk_size_(checked_chunk_size(chunk_size)) {
        const std::size_t size = sizeof header + body_size;
        const std::size_t chunk_count = size / (chunk_size_ - sizeof(chunk_header)) + 1;
        chunks_.reserve(size + chunk_count * sizeof(chunk_header));
        chunks_.resize(sizeof(chunk_header));
        write(header);
    }

    template <class Field>
    void write(const Field& field) {
        static_assert(std::has_unique_object_representations_v<Field>);
        write_bytes({reinterpret_cast<const std::uint8_t*>(&field), sizeof field});
    }

    void write_bytes(bytes data) {
        while (!data.empty()) {
            if (last_chunk_size() == chunk_size_) begin_next_chunk();
            const bytes piece = data.first(std::min(data.size(), chunk_size_ - last_chunk_size()));
            chunks_.insert(chunks_.end(), piece.begin(), piece.end());
            data = data.subspan(piece.size());
        }
        stamp_last_chunk(0);
    }

    /// The chunks, back to back. All but the last are exactly of the chunk size.
    bytes chunks() const { return chunks_; }

private:
    std::size_t last_chunk_size() const { return chunks_.size() - last_chunk_; }

    void stamp_last_chunk(std::uint8_t flags) {
        const chunk_header header{static_cast<std::uint16_t>(last_chunk_size()), flags, 0};
        std::memcpy(&chunks_[last_chunk_], &header, sizeof header);
    }

    void begin_next_chunk() {
        stamp_last_chunk(chunk_header::more_follow);
        last_chunk_ = chunks_.size();
        chunks_.resize(last_chunk_ + sizeof(chunk_header));
    }

    std::size_t chunk_size_;
    std::vector<std::uint8_t> chunks_;
    std::size_t last_chunk_ = 0;  ///< Where it starts in `chunks_`.
};

}  // namespace gvcp
