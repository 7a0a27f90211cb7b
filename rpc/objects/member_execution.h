#pragma once

#include <exception>
#include <memory>
#include <tuple>
#include <utility>

#include "rpc/objects/callback_proxy.h"
#include "rpc/objects/close_walk.h"
#include "rpc/objects/sending.h"
#include "rpc/values/property_access.h"

/// Carries out a request that was read whole and whose target is live.
namespace rpc {

/// The one reply to a call that may fail, or settle after its endpoint has closed.
template <class Class>
class pending_reply {
public:
    pending_reply(const endpoint_base& endpoint, message_head head)
        : endpoint_(endpoint.weak_reference()), request_(std::move(head)) {}

    bool is_sent() const noexcept { return sent_; }

    template <class... Value>
    void reply_value(Value... value) {
        if constexpr (sizeof...(Value) == 0) {
            send(make_empty_reply(request_));
        } else {
            send(make_value_reply(request_, std::move(value)...));
        }
    }

    void reply_error_from_exception(const std::exception& error) {
        send(make_error_reply(request_, error));
    }

private:
    template <class Value>
    void send(reply<Value> message) {
        const auto endpoint = endpoint_.lock();
        if (!endpoint || sent_) return;
        packet bytes = write_rpc_message<Class>(*endpoint, message);
        // A second reply would settle the peer's next call, so a send that throws counts too.
        sent_ = true;
        send_rpc_message<Class>(*endpoint, std::move(bytes));
    }

    std::weak_ptr<endpoint_base> endpoint_;
    message_head request_;
    bool sent_ = false;
};

/// Executes the promise that `start` returns, and replies with its outcome or with what is thrown.
template <class Class, class Start>
void make_method_continuations(const endpoint_base& endpoint, const message_head& head,
                               const Start& start) {
    const auto answer = std::make_shared<pending_reply<Class>>(endpoint, head);
    try {
        start()
            .then([answer]<class... T>(T&&... value) {
                answer->reply_value(std::forward<T>(value)...);
            })
            .on_error(
                [answer](std::exception&& error) { answer->reply_error_from_exception(error); })
            .execute();
    } catch (const std::exception& error) {
        if (answer->is_sent()) throw;
        answer->reply_error_from_exception(error);
    } catch (...) {
        if (answer->is_sent()) throw;
        answer->reply_error_from_exception(exception(errc::generic_error));
    }
}

template <class Class, class Endpoint, class Parameters>
void construct_object(Endpoint& endpoint, request<Parameters>& call, prototype& target) {
    const auto built = register_object(
        object_registry<Class>(), endpoint,
        std::apply(
            [&](auto&... each) { return std::make_shared<Class>(endpoint, std::move(each)...); },
            call.params));
    target.constructed = built;
    send_reply<Class>(endpoint, make_value_reply(call.head, built->get_id()));
}

template <class Class>
void destroy_object(endpoint_base& endpoint, const message_head& head, const object& target) {
    forget_object<Class>(endpoint, head.hdr.class_index(), target.get_id());
}

template <class Class, class Property, class T>
void apply_property_value(const endpoint_base& endpoint, const Property& property,
                          request<std::tuple<T>>& call, Class& target) {
    T& value = std::get<0>(call.params);
    if constexpr (reflection::callback_property<Property>) {
        value = callback_proxy<Class>(endpoint, call.head, value);
    }
    write_member_value(property, target, std::move(value));
    send_reply<Class>(endpoint, make_empty_reply<T>(call.head));
}

template <class Class, class Property>
void reply_property_value(const endpoint_base& endpoint, const Property& property,
                          const message_head& head, const Class& target) {
    if constexpr (reflection::callback_property<Property>) {
        // The null reference: reading a callback never hands it on.
        send_reply<Class>(endpoint, make_empty_reply<typename Property::value_type>(head));
    } else {
        send_reply<Class>(endpoint, make_value_reply(head, read_member_value(property, target)));
    }
}

template <class Class, class Method>
void invoke_method(const endpoint_base& endpoint, const Method& method,
                   request<typename Method::parameters>& call, Class& target) {
    make_method_continuations<Class>(endpoint, call.head,
                                     [&] { return method.invoke(target, call.params); });
}

/// Stands for member 0 in the messages that have the destroy flag.
struct destructor_t {
    using parameters = reflection::parameter_list<>;
    using value_type = std::uint64_t;
};

template <class Class, class Endpoint, class Member, class Parameters>
void forward_request(Endpoint& endpoint, const Member& member, request<Parameters>& call,
                     object& target) {
    if constexpr (reflection::constructor<Member>) {
        construct_object<Class>(endpoint, call, static_cast<prototype&>(target));
    } else if constexpr (std::is_same_v<Member, destructor_t>) {
        destroy_object<Class>(endpoint, call.head, target);
    } else if constexpr (reflection::method<Member>) {
        invoke_method(endpoint, member, call, static_cast<Class&>(target));
    } else if (call.head.hdr.is_property_set()) {
        apply_property_value(endpoint, member, call, static_cast<Class&>(target));
    } else {
        reply_property_value(endpoint, member, call.head, static_cast<Class&>(target));
    }
}

template <class... Args>
reflection::method_t<Args...> create_callback(std::function<void(Args...)> function) {
    return {"callback method", std::move(function)};
}

/// On the proxy side: runs the local function that a callback request names.
template <class Class, class Function, class Parameters>
void invoke_callback(endpoint_base& endpoint, request<Parameters>& call, const object& target) {
    const header& hdr = call.head.hdr;
    const auto method = create_callback(endpoint.callbacks().find<Function>(
        {hdr.class_index(), target.get_id(), hdr.member_index()}, call.head.func));
    make_method_continuations<Class>(endpoint, call.head, [&] {
        if (!method.function) throw exception(errc::invalid_parameter);
        return method.invoke(call.params);
    });
}

}  // namespace rpc
