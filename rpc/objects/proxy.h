#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "rpc/objects/remote_invoker.h"

namespace rpc {

/// A member's reflected name as a template argument.
template <std::size_t Size>
struct member_name {
    char text[Size]{};

    constexpr member_name(const char (&name)[Size]) { std::copy_n(name, Size, text); }
};

/// Stands for a remote object of `Class`. Its endpoint owns it: keep a weak reference, and lock
/// that for each use. Members go by their reflected names, which the compiler checks:
///
///     proxy->get<"version">().then(on_version).on_error(on_failure).execute();
template <class Class>
class proxy : public object, public std::enable_shared_from_this<proxy<Class>> {
    template <member_name Name>
    static constexpr std::size_t index =
        reflection::index_of_entry(reflection::descriptor_members<Class>, Name.text);

    template <member_name Name>
    using member = reflection::member_at<Class, index<Name>>;

    template <member_name Name>
    using value_of = typename member<Name>::value_type;

public:
    proxy(const endpoint_base& endpoint, std::uint16_t class_index, std::uint64_t id)
        : object(id), invoker_(endpoint), class_index_(class_index) {}

    template <member_name Name>
    promise<value_of<Name>>& get() {
        static_assert(reflection::property<member<Name>>);
        return invoke_property<value_of<Name>>(make_head(index<Name>), {});
    }

    /// The reply carries the type's default value, not the one written.
    template <member_name Name>
    promise<value_of<Name>>& set(value_of<Name> value) {
        static_assert(reflection::property<member<Name>>);
        message_head head = make_head(index<Name>);
        head.hdr.set_property_set();
        if constexpr (reflection::callback_property<member<Name>>) {
            value = invoker_.endpoint().callbacks().assign(
                {class_index_, get_id(), head.hdr.member_index()}, std::move(value));
        }
        return invoke_property(std::move(head), std::move(value));
    }

    template <member_name Name, class... Args>
    promise<value_of<Name>>& call(Args&&... arguments) {
        static_assert(reflection::method<member<Name>>);
        using parameters = typename member<Name>::parameters;
        return invoker_.remote_invoke<Class, value_of<Name>>(request<parameters>{
            make_head(index<Name>), parameters(std::forward<Args>(arguments)...)});
    }

    /// Ends the remote object, this proxy and the calls that still wait on it.
    promise<std::uint64_t>& destroy() { return invoker_.remote_destroy<Class>({make_head(0), {}}); }

private:
    message_head make_head(std::size_t member_index) {
        return make_request_head({0, member_ids::from_pair(class_index_, member_index)},
                                 this->weak_from_this());
    }

    // A read carries a value too, which the peer ignores.
    template <class T>
    promise<T>& invoke_property(message_head head, T value) {
        return invoker_.remote_invoke<Class, T>(
            request<reflection::parameter_list<T>>{std::move(head), {std::move(value)}});
    }

    remote_invoker invoker_;
    std::uint16_t class_index_;
};

}  // namespace rpc
