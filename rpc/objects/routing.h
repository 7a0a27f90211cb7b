#pragma once

#include <cstdint>
#include <memory>

#include "rpc/objects/member_execution.h"
#include "rpc/objects/remote_invoker.h"

/// From a received packet to the member that it is for, in both roles. What cannot be placed is
/// dropped, a request that was placed is always answered, and a reply never is.
namespace rpc {

template <class Member>
struct request_parameters {
    using type = typename Member::parameters;
};

template <reflection::property Member>
struct request_parameters<Member> {
    using type = reflection::parameter_list<typename Member::value_type>;
};

template <class Class>
void reply_request_error(const endpoint_base& endpoint, const message_head& head, errc code) {
    send_reply<Class>(endpoint, make_error_reply(head, exception(code)));
}

/// Reads a request or a callback request, and gives it to `serve` if the endpoint has the role
/// `Server`. Whatever is not served gets an error reply.
template <class Class, class Parameters, role Server, class Endpoint, class Serve>
void take_request_path(Endpoint& endpoint, packet& message, const Serve& serve) {
    request<Parameters> call;
    const bool parsed = read_request_fields(make_packet_reader(message, endpoint.mode_word()), call,
                                            read_and_bind_objref<Class>(endpoint));
    const auto target = claim_target<Class>(endpoint, call.head);
    if (!target) {
        send_not_live_reply(endpoint, message);
    } else if (!parsed) {
        reply_request_error<Class>(endpoint, call.head, errc::invalid_parameter);
    } else if constexpr (Endpoint::side != Server) {
        reply_request_error<Class>(endpoint, call.head, errc::unexpected_message);
    } else {
        serve(call, *target);
    }
}

/// Reads a reply or a callback reply, and gives it to `complete` if the endpoint has the role
/// `Caller`. The other role waits for no such reply, and need not read it.
template <class Class, class Value, role Caller, class Endpoint, class Complete>
void take_reply_path(Endpoint& endpoint, packet& message, const Complete& complete) {
    if constexpr (Endpoint::side == Caller) {
        reply<Value> answer;
        const bool parsed = read_reply_fields(make_packet_reader(message, endpoint.mode_word()),
                                              answer, read_and_bind_objref<Class>(endpoint));
        const auto target = claim_target<Class>(endpoint, answer.head);
        if (parsed && target) complete(answer);
    }
}

/// A construct call is promised the proxy of the object whose identifier the reply carries.
template <class Class, class Member, class Endpoint, class Value>
void complete_reply(Endpoint& endpoint, reply<Value>& answer) {
    if constexpr (reflection::constructor<Member>) {
        using proxy_type = typename Endpoint::template proxy_type<Class>;
        deliver_result<std::weak_ptr<proxy_type>>(endpoint, answer, [&](std::uint64_t oid) {
            return std::static_pointer_cast<proxy_type>(
                resolve_or_create_objref<Class>(endpoint, oid));
        });
    } else {
        deliver_result<Value>(endpoint, answer);
    }
}

/// A function's identifier keeps its upper half for kinds of callback that do not exist yet.
inline std::uint16_t callback_id_high_half(id_ref function) {
    return static_cast<std::uint16_t>(function.id >> 16);
}

template <class Class, class Function, class Endpoint>
void receive_callback(Endpoint& endpoint, packet& message, const header& hdr) {
    using parameters = typename decltype(create_callback(Function{}))::parameters;

    const auto function = read_callback_head(make_packet_reader(message, endpoint.mode_word()));
    if (!function || callback_id_high_half(*function) != 0) return;
    if (hdr.is_reply()) {
        take_reply_path<Class, void, role::implementation>(
            endpoint, message, [&](auto& answer) { deliver_result<void>(endpoint, answer); });
    } else {
        take_request_path<Class, parameters, role::proxy>(
            endpoint, message, [&](auto& call, const object& target) {
                invoke_callback<Class, Function>(endpoint, call, target);
            });
    }
}

template <class Class, class Endpoint, class Member>
void select_message_path(Endpoint& endpoint, packet& message, const header& hdr,
                         const Member& member) {
    using value_type = typename Member::value_type;

    if (hdr.is_callback()) {
        if constexpr (reflection::callback_property<Member>) {
            receive_callback<Class, value_type>(endpoint, message, hdr);
        }
    } else if (hdr.is_reply()) {
        take_reply_path<Class, value_type, role::proxy>(endpoint, message, [&](auto& answer) {
            complete_reply<Class, Member>(endpoint, answer);
        });
    } else {
        take_request_path<Class, typename request_parameters<Member>::type, role::implementation>(
            endpoint, message, [&](auto& call, object& target) {
                forward_request<Class>(endpoint, member, call, target);
            });
    }
}

template <class Class, class Endpoint>
void dispatch_class(Endpoint& endpoint, packet& message, const header& hdr) {
    const auto dispatch_member = [&](const auto& member) {
        select_message_path<Class>(endpoint, message, hdr, member);
    };
    if (hdr.member_index() == 0 && hdr.is_destroy()) {
        dispatch_member(destructor_t{});
    } else {
        reflection::visit_entry(reflection::descriptor_members<Class>, hdr.member_index(),
                                dispatch_member);
    }
}

/// An exception from a constructor, a property, a promise's handler or the transport passes on to
/// the caller.
template <class Endpoint>
void route_message(Endpoint& endpoint, packet& message) {
    const auto hdr = read_routing_header(make_packet_reader(message, endpoint.mode_word()));
    if (!hdr) return;
    reflection::visit_entry(Endpoint::library.classes, hdr->class_index(),
                            [&]<class Descriptor>(const Descriptor&) {
                                using Class = typename Descriptor::class_type;
                                dispatch_class<Class>(endpoint, message, *hdr);
                            });
}

}  // namespace rpc
