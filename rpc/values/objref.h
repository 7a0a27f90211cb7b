#pragma once

#include <cstdint>
#include <optional>

#include "rpc/values/record.h"

namespace rpc {

/// Names an object of one endpoint and, from mode word 2 on, may tell its property values.
template <class Snapshot>
struct objref {
    bool is_null = true;
    std::uint64_t oid = 0;
    std::optional<Snapshot> snap;
};

/// The reference of a message whose class is unknown or does not matter.
using generic_objref = objref<bool>;

template <class Snapshot>
inline constexpr bool always_plain<objref<Snapshot>> = true;

}  // namespace rpc

template <class Snapshot>
inline constexpr auto reflection::record_descriptor<rpc::objref<Snapshot>> = std::tuple{
    make_property("is_null", &rpc::objref<Snapshot>::is_null),
    make_property("oid", &rpc::objref<Snapshot>::oid),
    make_property("snap", &rpc::objref<Snapshot>::snap, 2),
};
