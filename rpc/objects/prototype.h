#pragma once

#include <memory>

#include "rpc/base/class_descriptor.h"
#include "rpc/base/error.h"
#include "rpc/base/header.h"
#include "rpc/base/object.h"

namespace rpc {

/// The target of a construct message and of its reply. It stands for an object that does not
/// exist yet, under an identifier that the proxy side chose.
class prototype final : public object {
public:
    using object::object;

    /// Always refuses: objects are made by the class's constructor entry.
    promise<std::weak_ptr<object>> construct() {
        return promise<std::weak_ptr<object>>::reject(exception(errc::unexpected_message));
    }

    std::weak_ptr<object> constructed;
};

template <class Class>
inline constexpr auto construct_descriptor = reflection::make_class<prototype>(
    reflection::class_descriptor<Class>.name, reflection::make_constructor(),
    reflection::make_method("construct", &prototype::construct));

template <class Class, class Library>
constexpr header make_construct_header(const Library& library) {
    constexpr const auto& descriptor = construct_descriptor<Class>;
    return {0, member_ids::from_pair(reflection::index_of_entry(library.classes, descriptor.name),
                                     reflection::index_of_entry(descriptor.members, "ctor"))};
}

}  // namespace rpc
