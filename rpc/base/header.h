#pragma once

#include <cstddef>
#include <cstdint>

namespace rpc {

/// The protocol mode with which endpoints run unless they are told otherwise.
inline constexpr std::uint32_t initial_mode_word = 1;

struct member_ids {
    std::uint16_t class_index = 0;
    std::uint16_t member_word = 0;  ///< The member index below the flags of `header`.

    static constexpr member_ids from_pair(std::size_t class_index, std::size_t member_index) {
        return {static_cast<std::uint16_t>(class_index), static_cast<std::uint16_t>(member_index)};
    }
};

/// The first bytes of every message, as they travel.
struct header {
    static constexpr std::uint16_t member_index_mask = 0x07FF;
    static constexpr std::uint16_t snapshot_flag = 0x0800;
    static constexpr std::uint16_t destroy_flag = 0x1000;
    static constexpr std::uint16_t callback_flag = 0x2000;
    static constexpr std::uint16_t property_set_flag = 0x4000;
    static constexpr std::uint16_t reply_flag = 0x8000;

    std::uint32_t mode_word = initial_mode_word;
    std::uint32_t length = 0;  ///< Of the whole message. The packet keeps it; no reader heeds it.
    member_ids ids;

    constexpr header() = default;
    constexpr header(std::uint32_t total_length, member_ids member)
        : length(total_length), ids(member) {}

    constexpr std::uint16_t class_index() const { return ids.class_index; }
    constexpr std::uint16_t member_index() const { return ids.member_word & member_index_mask; }

    constexpr bool has_snapshot_flag() const { return ids.member_word & snapshot_flag; }
    constexpr bool is_destroy() const { return ids.member_word & destroy_flag; }
    constexpr bool is_callback() const { return ids.member_word & callback_flag; }
    constexpr bool is_property_set() const { return ids.member_word & property_set_flag; }
    constexpr bool is_reply() const { return ids.member_word & reply_flag; }
    constexpr bool is_construct() const { return member_index() == 0 && !is_destroy(); }

    constexpr void set_destroy() { ids.member_word |= destroy_flag; }
    constexpr void set_callback() { ids.member_word |= callback_flag; }
    constexpr void set_property_set() { ids.member_word |= property_set_flag; }
    constexpr void set_reply() { ids.member_word |= reply_flag; }
};
static_assert(sizeof(header) == 12 && offsetof(header, length) == 4 && offsetof(header, ids) == 8);

}  // namespace rpc
