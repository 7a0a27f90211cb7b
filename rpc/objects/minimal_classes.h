#pragma once

#include <functional>

#include "rpc/base/class_descriptor.h"
#include "rpc/base/object.h"
#include "rpc/objects/endpoint_base.h"

/// The smallest class library: one class, with one callback.
namespace rpc::minimal_classes {

class stub final : public object {
public:
    explicit stub(endpoint_base& endpoint) : object(endpoint.take_object_id()) {}

    std::function<void()> callback;
};

}  // namespace rpc::minimal_classes

template <>
inline constexpr auto reflection::class_descriptor<rpc::minimal_classes::stub> =
    make_class<rpc::minimal_classes::stub>("minimal stub", make_constructor(),
                                           make_property("callback prop",
                                                         &rpc::minimal_classes::stub::callback));

namespace rpc::minimal_classes {

inline constexpr auto class_library = reflection::make_class_library<stub>("minimal classes");

}  // namespace rpc::minimal_classes
