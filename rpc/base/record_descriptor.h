#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "rpc/base/variant.h"

namespace reflection {

/// A data member: a field of a record, or a property of a class.
template <class Owner, class T>
struct property_t {
    using value_type = T;

    const char* name;
    T Owner::*member;
    std::uint32_t since;  ///< The first mode word with which a record's field travels.

    template <class Object>
    constexpr auto& member_ref(Object& object) const {
        return object.*member;
    }
};

template <class Owner, class T>
constexpr property_t<Owner, T> make_property(const char* name, T Owner::*member,
                                             std::uint32_t since = 1) {
    return {name, member, since};
}

/// Specialised for each record as the tuple of its fields, in the order in which they travel.
template <class Record>
inline constexpr auto record_descriptor = nullptr;

template <class T>
concept record = !std::is_null_pointer_v<decltype(record_descriptor<T>)>;

/// Calls `visit` with each entry of a descriptor's tuple, until it answers false.
template <class Entries, class Visit>
constexpr bool all_of(const Entries& entries, Visit&& visit) {
    return std::apply([&](const auto&... entry) { return (visit(entry) && ...); }, entries);
}

template <class Entries, class Visit>
constexpr void for_each(const Entries& entries, Visit&& visit) {
    std::apply([&](const auto&... entry) { (visit(entry), ...); }, entries);
}

template <class T, template <class...> class Template>
inline constexpr bool is_instance_of = false;

template <template <class...> class Template, class... Args>
inline constexpr bool is_instance_of<Template<Args...>, Template> = true;

/// Equality of what travels: records by their fields, containers by their elements.
template <class T>
bool equal(const T& a, const T& b) {
    if constexpr (record<T>) {
        return all_of(record_descriptor<T>, [&](const auto& field) {
            return reflection::equal(field.member_ref(a), field.member_ref(b));
        });
    } else if constexpr (is_instance_of<T, std::vector>) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), equal<typename T::value_type>);
    } else if constexpr (is_instance_of<T, std::optional>) {
        return a && b ? reflection::equal(*a, *b) : !a && !b;
    } else if constexpr (is_instance_of<T, rpc::variant>) {
        const auto equals_b = [&]<class Held>(const Held& held) {
            return reflection::equal(held, std::get<Held>(b));
        };
        return a.index() == b.index() && std::visit(equals_b, a);
    } else {
        return a == b;
    }
}

}  // namespace reflection
