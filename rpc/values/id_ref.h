#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "rpc/values/record.h"

namespace rpc {

/// Names a function of the proxy side.
struct id_ref {
    bool is_null = true;
    std::uint32_t id = 0;
};

template <>
inline constexpr bool always_plain<id_ref> = true;

}  // namespace rpc

template <>
inline constexpr auto reflection::record_descriptor<rpc::id_ref> = std::tuple{
    make_property("is_null", &rpc::id_ref::is_null),
    make_property("id", &rpc::id_ref::id),
};

namespace rpc {

template <class... Args>
struct wrapped_callback {
    std::function<void(Args...)> function;
    id_ref reference;

    void operator()(Args... arguments) const { function(std::forward<Args>(arguments)...); }
};

/// A function that calls `function`, and travels as `reference`.
template <class... Args>
std::function<void(Args...)> wrap_callback(std::function<void(Args...)> function,
                                           id_ref reference) {
    return wrapped_callback<Args...>{std::move(function), reference};
}

/// The null reference for a function that `wrap_callback` did not make.
template <class... Args>
id_ref callback_reference_of(const std::function<void(Args...)>& function) {
    const auto* wrapper = function.template target<wrapped_callback<Args...>>();
    return wrapper ? wrapper->reference : id_ref{};
}

template <class... Args>
struct codec<std::function<void(Args...)>> : codec<id_ref> {
    static void write(archive out, const std::function<void(Args...)>& function) {
        write_value(out, callback_reference_of(function));
    }

    static bool read(archive in, std::function<void(Args...)>& function) {
        id_ref reference;
        if (!read_value(in, reference)) return false;
        function = wrap_callback(std::move(function), reference);
        return true;
    }
};

}  // namespace rpc
