#pragma once

#include <string>
#include <string_view>

#include "tests/support/bytes.h"

namespace test {

/// An RPC message, from `Hex` text that begins with the class index: adds the first two words.
inline Bytes Message(std::string_view text, std::uint32_t mode_word = 1) {
    const Bytes rest = Hex(text);
    return Join(Words({mode_word, static_cast<std::uint32_t>(rest.size() + 8)}), rest);
}

}  // namespace test
