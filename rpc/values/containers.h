#pragma once

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "rpc/base/variant.h"
#include "rpc/values/archive.h"

namespace rpc {

template <class T>
struct codec<std::vector<T>> {
    static void write(archive out, const std::vector<T>& list) {
        write_count(out, list.size());
        for (const T& element : list) write_value(out, element);
    }

    static bool read(archive in, std::vector<T>& list) {
        const field_count_guard guard(in);
        // Elements that take no bytes count as one, or a peer could ask for any amount of memory.
        const std::size_t element_size = std::max<std::size_t>(codec<T>::min_size(in.mode_word), 1);
        if (!guard.has_count() || guard.count() > in.bytes.remaining() / element_size) return false;
        list.resize(guard.count());
        for (T& element : list) {
            if (!read_value(in, element)) return false;
        }
        return true;
    }

    static constexpr std::size_t min_size(std::uint32_t) { return field_count_guard::wire_size; }
};

/// The reader heeds the count only of an empty tuple.
template <class... Ts>
struct codec<std::tuple<Ts...>> {
    static void write(archive out, const std::tuple<Ts...>& tuple) {
        write_count(out, sizeof...(Ts));
        std::apply([&](const Ts&... element) { (write_value(out, element), ...); }, tuple);
    }

    static bool read(archive in, std::tuple<Ts...>& tuple) {
        const field_count_guard guard(in);
        if (!guard.has_count() || (sizeof...(Ts) == 0 && guard.count() != 0)) return false;
        return std::apply([&](Ts&... element) { return (read_value(in, element) && ...); }, tuple);
    }

    static constexpr std::size_t min_size([[maybe_unused]] std::uint32_t mode_word) {
        return (field_count_guard::wire_size + ... + codec<Ts>::min_size(mode_word));
    }
};

/// Reads a `T` into an optional or a variant, which stays as it was when that fails.
template <class T, class Holder>
bool read_into(archive in, Holder& holder) {
    T value{};
    if (!read_value(in, value)) return false;
    holder = std::move(value);
    return true;
}

template <class T>
struct codec<std::optional<T>> {
    static void write(archive out, const std::optional<T>& optional) {
        write_value(out, optional.has_value());
        if (optional) write_value(out, *optional);
    }

    /// Data that ends before the presence byte is no failure.
    static bool read(archive in, std::optional<T>& optional) {
        bool present = true;
        const bool announced = read_value(in, present);
        return !present || read_into<T>(in, optional) || !announced;
    }

    static constexpr std::size_t min_size(std::uint32_t) { return 0; }
};

template <class... Ts>
struct codec<variant<Ts...>> {
    static void write(archive out, const variant<Ts...>& choice) {
        write_count(out, choice.index());
        std::visit([&](const auto& alternative) { write_value(out, alternative); }, choice);
    }

    /// When the data ends before the index, the first alternative that needs no bytes is taken.
    static bool read(archive in, variant<Ts...>& choice) {
        const field_count_guard index(in);
        std::uint32_t position = 0;
        const auto is_next = [&] { return !index.has_count() || index.count() == position++; };
        return ((is_next() && read_into<Ts>(in, choice)) || ...);
    }

    static constexpr std::size_t min_size(std::uint32_t mode_word) {
        const std::size_t smallest = std::min({codec<Ts>::min_size(mode_word)...});
        return smallest == 0 ? 0 : field_count_guard::wire_size + smallest;
    }
};

}  // namespace rpc
