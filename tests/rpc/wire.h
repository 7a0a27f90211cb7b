#pragma once

#include <string>
#include <string_view>

#include "tests/support/bytes.h"

namespace test {

inline Bytes U32(std::size_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

/// An RPC message, from `Hex` text that begins with the class index: adds the first two words.
inline Bytes Message(std::string_view text, std::uint32_t mode_word = 1) {
    const Bytes rest = Hex(text);
    return Join(U32(mode_word), U32(rest.size() + 8), rest);
}

}  // namespace test
