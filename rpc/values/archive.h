#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "rpc/base/packet.h"

namespace rpc {

/// Values one after the other in a packet's payload, without keys, types or padding.
struct archive {
    packet& bytes;
    std::uint32_t mode_word;  ///< Of the local endpoint, whatever the packet's header says.
};

/// An archive that reads `message` from its first payload byte.
inline archive make_packet_reader(packet& message, std::uint32_t mode_word) noexcept {
    message.rewind_to_payload();
    return {message, mode_word};
}

/// The encoding of a type. A specialisation has these static functions:
///   void write(archive, const T&)
///   bool read(archive, T&)            false when the data does not hold a T
///   size_t min_size(mode_word)        no T can be read from fewer bytes
template <class T>
struct codec;

template <class T>
inline void write_value(archive out, const T& value) {
    codec<T>::write(out, value);
}

/// Never throws for bad data. A read that fails may have changed a part of `value`.
template <class T>
[[nodiscard]] inline bool read_value(archive in, T& value) {
    return codec<T>::read(in, value);
}

/// The count that opens a string, list, tuple or record, and the index that opens a variant.
inline void write_count(archive out, std::size_t count) {
    write_scalar(out.bytes, static_cast<std::uint32_t>(count));
}

/// Reads what `write_count` wrote.
class field_count_guard {
public:
    static constexpr std::size_t wire_size = sizeof(std::uint32_t);

    explicit field_count_guard(archive in) noexcept
        : has_count_(try_read_scalar(in.bytes, count_)) {}

    bool has_count() const noexcept { return has_count_; }

    /// 0 when the data ended before it.
    std::uint32_t count() const noexcept { return count_; }

private:
    std::uint32_t count_ = 0;
    bool has_count_;
};

template <raw_scalar T>
struct codec<T> {
    static void write(archive out, T value) { write_scalar(out.bytes, value); }
    static bool read(archive in, T& value) { return try_read_scalar(in.bytes, value); }
    static constexpr std::size_t min_size(std::uint32_t) { return sizeof(T); }
};

/// A `T` that travels as a `Raw`.
template <class T, raw_scalar Raw>
struct converting_codec : codec<Raw> {
    static void write(archive out, T value) { write_scalar(out.bytes, static_cast<Raw>(value)); }

    static bool read(archive in, T& value) {
        Raw raw{};
        if (!try_read_scalar(in.bytes, raw)) return false;
        value = static_cast<T>(raw);
        return true;
    }
};

template <>
struct codec<bool> : converting_codec<bool, std::uint8_t> {};

template <class T>
concept enumeration = std::is_enum_v<T> && std::is_same_v<std::underlying_type_t<T>, std::uint32_t>;

template <enumeration T>
struct codec<T> : converting_codec<T, std::uint32_t> {};

template <>
struct codec<std::string> {
    static void write(archive out, const std::string& text) {
        write_count(out, text.size());
        out.bytes.write_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    static bool read(archive in, std::string& text) {
        const field_count_guard length(in);
        const auto bytes = in.bytes.take(length.count());
        if (!length.has_count() || bytes.size() != length.count()) return false;
        text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }

    static constexpr std::size_t min_size(std::uint32_t) { return field_count_guard::wire_size; }
};

}  // namespace rpc
