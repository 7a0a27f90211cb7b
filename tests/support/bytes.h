#pragma once

#include <cstdint>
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
