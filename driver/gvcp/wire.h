#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

/// The records of the wire format; docs/protocols.md describes it.
namespace gvcp {

static_assert(std::endian::native == std::endian::little, "records are copied as they travel");

using bytes = std::span<const std::uint8_t>;

struct chunk_header {
    static constexpr std::uint8_t more_follow = 0x01;

    std::uint16_t length;  ///< This header included.
    std::uint8_t flags;
    std::uint8_t reserved;
};
static_assert(sizeof(chunk_header) == 4 && offsetof(chunk_header, flags) == 2);

enum class command : std::uint8_t {
    hello,
    confirm,
    create_context,
    destroy_context,
    context_data,
    status,
};

struct message_header {
    static constexpr std::uint8_t response_bit = 0x80;

    static message_header request(std::uint32_t id, command what) {
        return {id, static_cast<std::uint8_t>(what), 0, 0};
    }

    message_header response(std::uint16_t records = 0) const {
        return {context_id, static_cast<std::uint8_t>(command_byte | response_bit), 0, records};
    }

    command what() const { return static_cast<command>(command_byte & ~response_bit); }
    bool is_response() const { return (command_byte & response_bit) != 0; }

    std::uint32_t context_id;
    std::uint8_t command_byte;
    std::uint8_t reserved;
    std::uint16_t record_count;
};
static_assert(sizeof(message_header) == 8 && offsetof(message_header, command_byte) == 4 &&
              offsetof(message_header, record_count) == 6);

struct record_head {
    static constexpr std::uint32_t context_type_tag = 0;

    std::uint32_t tag;
    std::uint32_t length;  ///< This head included.
};
static_assert(sizeof(record_head) == 8);

struct type_record {
    record_head head{record_head::context_type_tag, 12};
    std::uint32_t context_type = 0;
};
static_assert(sizeof(type_record) == 12);

/// One flag for each context type. The last type is reserved: it can be named, but not created.
using type_set = std::array<bool, 4>;
inline constexpr std::uint16_t reserved_context_type = 3;

}  // namespace gvcp
