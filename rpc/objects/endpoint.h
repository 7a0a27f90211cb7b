#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "rpc/objects/close_walk.h"
#include "rpc/objects/endpoint_base.h"
#include "rpc/objects/proxy.h"
#include "rpc/objects/routing.h"

namespace rpc {

/// One side of a connection. `Configuration` has:
///   class_library   a constant from `reflection::make_class_library`
///   proxy_types     a tuple with a `proxy`, or a class derived from it, for each of those classes
///   owner_type      what the implementations reach through `owner()`
///
/// No two calls into the endpoints of a process may overlap, but one may be made inside another.
/// The owner and the transport must outlive the endpoint, and it must not be destroyed from inside
/// a call into it.
template <class Configuration, role Side>
class endpoint final : public endpoint_base {
public:
    using owner_type = typename Configuration::owner_type;

    static constexpr role side = Side;
    static constexpr const auto& library = Configuration::class_library;

    template <class Class>
    static constexpr std::uint16_t class_index =
        make_construct_header<Class>(library).class_index();

    template <class Class>
    using proxy_type =
        std::tuple_element_t<class_index<Class>, typename Configuration::proxy_types>;

    endpoint(owner_type& creator, transport& carrier, std::uint32_t mode = initial_mode_word)
        : endpoint_base(Side, carrier, mode, handle_message), owner_(creator) {}

    ~endpoint() { close(); }

    owner_type& owner() const noexcept { return owner_; }

    /// Asks the peer for a new object of `Class`.
    template <class Class, class... Args>
    promise<std::weak_ptr<proxy_type<Class>>>& construct(Args&&... arguments) {
        static_assert(Side == role::proxy && std::is_base_of_v<proxy<Class>, proxy_type<Class>>);
        using parameters = typename reflection::member_at<Class, 0>::parameters;
        constexpr header hdr = make_construct_header<Class>(library);

        const auto stand_in = create_objref_prototype<Class>(*this, take_object_id());
        return remote_invoker(*this).remote_invoke<Class, std::weak_ptr<proxy_type<Class>>>(
            request<parameters>{make_request_head(hdr, stand_in),
                                parameters(std::forward<Args>(arguments)...)});
    }

private:
    static void handle_message(endpoint_base& self, packet& message) {
        route_message(static_cast<endpoint&>(self), message);
    }

    void close() noexcept {
        expire_references();
        close_for_each_class(*this);
    }

    owner_type& owner_;
};

}  // namespace rpc
