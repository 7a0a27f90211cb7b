#pragma once

#include <utility>

namespace rpc {

/// A static whose destructor does not run, so that an endpoint may be closed at any point of the
/// module's unloading. Only for values that hold no memory while no endpoint exists.
template <class T>
union never_destroyed {
    template <class... Args>
    explicit never_destroyed(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~never_destroyed() {}

    T value;
};

}  // namespace rpc
