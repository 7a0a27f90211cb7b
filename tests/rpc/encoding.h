#pragma once

#include <optional>

#include <gtest/gtest.h>

#include "rpc/values/record.h"
#include "tests/support/bytes.h"

namespace test {

inline rpc::packet WithPayload(const Bytes& payload) {
    return rpc::packet::from_received(Join(Bytes(rpc::packet::header_size), payload)).value();
}

template <class T>
Bytes Encode(const T& value, std::uint32_t mode_word = 1) {
    rpc::packet packet;
    rpc::write_value({packet, mode_word}, value);
    return {packet.bytes().begin() + rpc::packet::header_size, packet.bytes().end()};
}

template <class T>
std::optional<T> Decode(const Bytes& payload, std::uint32_t mode_word = 1) {
    rpc::packet packet = WithPayload(payload);
    T value{};
    if (!rpc::read_value({packet, mode_word}, value)) return std::nullopt;
    return std::make_optional<T>(std::move(value));
}

/// `value` is written as the `Hex` text and read from it, and from no shorter piece of it.
template <class T>
void ExpectTravelsAs(const T& value, std::string_view text, std::uint32_t mode_word = 1) {
    SCOPED_TRACE(text);
    Bytes bytes = Hex(text);
    EXPECT_EQ(Encode(value, mode_word), bytes);
    const auto decoded = Decode<T>(bytes, mode_word);
    EXPECT_TRUE(decoded && reflection::equal(*decoded, value));
    while (!bytes.empty()) {
        bytes.pop_back();
        EXPECT_FALSE(Decode<T>(bytes, mode_word).has_value()) << "cut at " << bytes.size();
    }
}

}  // namespace test
