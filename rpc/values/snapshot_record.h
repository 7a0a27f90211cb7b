#pragma once

#include <cstdint>
#include <string>

#include "rpc/base/variant.h"
#include "rpc/values/record.h"

namespace rpc {

inline constexpr const char* unchanged_marker = "unchanged";

struct object_identity {
    std::string name;  ///< Of the class.
    std::uint64_t id = 0;
};

template <class T>
struct value_record {
    T value{};
};

/// A property under its name, or a whole object under its identity: its value, or the marker which
/// says that it is as in the previous snapshot.
template <class T>
struct snapshot_record {
    variant<std::string, object_identity> id;
    variant<std::string, value_record<T>> state = std::string(unchanged_marker);
};

template <class T>
bool is_unchanged(const snapshot_record<T>& record) {
    const auto* marker = std::get_if<std::string>(&record.state);
    return marker && *marker == unchanged_marker;
}

}  // namespace rpc

template <>
inline constexpr auto reflection::record_descriptor<rpc::object_identity> = std::tuple{
    make_property("name", &rpc::object_identity::name),
    make_property("id", &rpc::object_identity::id),
};

template <class T>
inline constexpr auto reflection::record_descriptor<rpc::value_record<T>> = std::tuple{
    make_property("value", &rpc::value_record<T>::value),
};

template <class T>
inline constexpr auto reflection::record_descriptor<rpc::snapshot_record<T>> = std::tuple{
    make_property("id", &rpc::snapshot_record<T>::id),
    make_property("state", &rpc::snapshot_record<T>::state),
};
