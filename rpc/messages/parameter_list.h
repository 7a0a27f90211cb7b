#pragma once

#include <tuple>

#include "rpc/base/class_descriptor.h"
#include "rpc/values/archive.h"

namespace rpc {

template <class... Ts>
void write_parameter_list(archive out, const Ts&... parameters) {
    write_count(out, sizeof...(Ts));
    (write_value(out, parameters), ...);
}

/// The count must cover the parameters; those that it announces beyond them stay unread. An empty
/// list must have the count 0.
template <class... Ts>
[[nodiscard]] bool read_parameter_list(archive in, Ts&... parameters) {
    const field_count_guard guard(in);
    if constexpr (sizeof...(Ts) == 0) {
        return guard.has_count() && guard.count() == 0;
    } else {
        return guard.count() >= sizeof...(Ts) && (read_value(in, parameters) && ...);
    }
}

/// The "params" field of a message, from and to a `reflection::parameter_list`.
template <class... Ts>
void write_params_field(archive out, const std::tuple<Ts...>& list) {
    std::apply([&](const Ts&... each) { write_parameter_list(out, each...); }, list);
}

template <class... Ts>
[[nodiscard]] bool read_params_field(archive in, std::tuple<Ts...>& list) {
    return std::apply([&](Ts&... each) { return read_parameter_list(in, each...); }, list);
}

}  // namespace rpc
