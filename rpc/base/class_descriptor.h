#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "rpc/base/promise.h"
#include "rpc/base/record_descriptor.h"

/// The entries that describe a remotable class. Each has a `name`, and a `value_type`: what its
/// reply carries.
namespace reflection {

template <class... Types>
using parameter_list = std::tuple<std::decay_t<Types>...>;

/// Member 0 of every class. The class's constructor takes the endpoint, and then `Args`.
template <class... Args>
struct constructor_t {
    using parameters = parameter_list<Args...>;
    using value_type = std::uint64_t;  // The new object's identifier.

    const char* name = "ctor";
};

/// A property that functions read and write.
template <class Owner, class T>
struct accessor_property_t {
    using value_type = T;

    const char* name;
    void (Owner::*getter)(T& value) const;
    void (Owner::*setter)(const T& value);
};

template <class Result>
struct promised {
    using type = Result;
};

template <class T>
struct promised<rpc::promise<T>> {
    using type = T;
};

/// A method that returns its value, nothing, or a promise of either.
template <class Owner, class Result, class... Args>
struct class_method_t {
    using parameters = parameter_list<Args...>;
    using value_type = typename promised<Result>::type;

    const char* name;
    Result (Owner::*function)(Args...);

    /// `object` and `arguments` must live until the promise has been executed.
    rpc::promise<value_type> invoke(Owner& object, parameters& arguments) const {
        const auto call = [&object, &arguments, method = function] {
            return std::apply([&](auto&... each) { return (object.*method)(std::move(each)...); },
                              arguments);
        };
        if constexpr (is_instance_of<Result, rpc::promise>) {
            return call();
        } else {
            return rpc::make_promise(call);
        }
    }
};

/// A function object under a name.
template <class... Args>
struct method_t {
    using parameters = parameter_list<Args...>;

    const char* name;
    std::function<void(Args...)> function;

    /// This object and `arguments` must live until the promise has been executed.
    rpc::promise<void> invoke(parameters& arguments) const {
        return rpc::make_promise([this, &arguments] { std::apply(function, arguments); });
    }
};

template <class Entry>
concept constructor = is_instance_of<Entry, constructor_t>;

template <class Entry>
concept method = is_instance_of<Entry, class_method_t>;

template <class Entry>
concept property = is_instance_of<Entry, property_t> || is_instance_of<Entry, accessor_property_t>;

/// A property that holds a function of the peer's.
template <class Entry>
concept callback_property =
    property<Entry> && is_instance_of<typename Entry::value_type, std::function>;

template <class... Args>
constexpr constructor_t<Args...> make_constructor() {
    return {};
}

template <class Owner, class T>
constexpr accessor_property_t<Owner, T> make_property(const char* name,
                                                      void (Owner::*getter)(T&) const,
                                                      void (Owner::*setter)(const T&)) {
    return {name, getter, setter};
}

template <class Owner, class Result, class... Args>
constexpr class_method_t<Owner, Result, Args...> make_method(const char* name,
                                                             Result (Owner::*function)(Args...)) {
    return {name, function};
}

/// A member's index in messages is its position in `members`.
template <class Class, class... Members>
struct class_t {
    using class_type = Class;

    const char* name;
    std::tuple<Members...> members;
};

template <class Class, constructor Constructor, class... Members>
constexpr class_t<Class, Constructor, Members...> make_class(const char* name, Constructor first,
                                                             Members... others) {
    return {name, {first, others...}};
}

/// Specialised for each remotable class, with `make_class`.
template <class Class>
inline constexpr auto class_descriptor = nullptr;

template <class Class>
inline constexpr const auto& descriptor_members = class_descriptor<Class>.members;

template <class Class, std::size_t Index>
using member_at = std::decay_t<decltype(std::get<Index>(descriptor_members<Class>))>;

/// A class's index in messages is its position in `classes`.
template <class... Descriptors>
struct class_library_t {
    const char* name;
    std::tuple<Descriptors...> classes;
};

template <class... Classes>
constexpr auto make_class_library(const char* name) {
    return class_library_t<std::decay_t<decltype(class_descriptor<Classes>)>...>{
        name, {class_descriptor<Classes>...}};
}

/// The position of the first entry with that name. Throws `std::out_of_range` when there is none,
/// which in a constant expression stops the build.
template <class Entries>
constexpr std::size_t index_of_entry(const Entries& entries, std::string_view name) {
    std::size_t index = 0;
    if (all_of(entries, [&](const auto& entry) { return entry.name != name && ++index; })) {
        throw std::out_of_range("no entry has that name");
    }
    return index;
}

/// Calls `visit` with the entry at `index`, if there is one.
template <class Entries, class Visit>
void visit_entry(const Entries& entries, std::size_t index, Visit&& visit) {
    for_each(entries, [&, position = std::size_t{0}](const auto& entry) mutable {
        if (position++ == index) visit(entry);
    });
}

/// The tuple of what `operation` returns for each member of `Class`, in member order.
template <class Class, class Operation>
constexpr auto apply_to_members(Operation&& operation) {
    return std::apply(
        [&](const auto&... member) {
            return std::tuple<decltype(operation(member))...>{operation(member)...};
        },
        descriptor_members<Class>);
}

}  // namespace reflection
