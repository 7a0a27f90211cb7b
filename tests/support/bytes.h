#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test {

using Bytes = std::vector<std::uint8_t>;

/// Bytes written out as hexadecimal pairs, with blanks at will and text between single quotes:
/// `Hex("0300 0000 'abc'")`.
inline Bytes Hex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            while (text.at(++i) != '\'') bytes.push_back(static_cast<std::uint8_t>(text[i]));
        } else if (text[i] != ' ') {
            const std::string pair{text[i], text.at(i + 1)};
            std::size_t used = 0;
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(pair, &used, 16)));
            if (used != 2) throw std::invalid_argument("not a hexadecimal pair: " + pair);
            ++i;
        }
    }
    return bytes;
}

template <class... Parts>
Bytes Join(const Parts&... parts) {
    Bytes bytes;
    (bytes.insert(bytes.end(), parts.begin(), parts.end()), ...);
    return bytes;
}

/// Little-endian 32-bit words.
inline Bytes Words(std::initializer_list<std::uint32_t> words) {
    Bytes bytes;
    for (const std::uint32_t word : words) {
        for (const int shift : {0, 8, 16, 24}) {
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return bytes;
}

inline std::uint32_t WordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (bytes.size() < offset + 4) throw std::out_of_range("too few bytes for a word");
    std::uint32_t word = 0;
    for (std::size_t i = 4; i-- > 0;) word = word << 8 | bytes[offset + i];
    return word;
}

/// All bytes from `offset` on.
inline Bytes From(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (bytes.size() < offset) throw std::out_of_range("too few bytes");
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()};
}

/// Bytes without a short period, so that a shifted, repeated or lost stretch shows.
inline Bytes Pattern(std::size_t size, std::uint32_t seed = 1) {
    Bytes bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

}  // namespace test
