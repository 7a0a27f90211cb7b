#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "rpc/base/promise.h"
#include "rpc/objects/call_table.h"
#include "rpc/objects/close_walk.h"
#include "rpc/objects/sending.h"

namespace rpc {

/// Turns requests into promises that wait for their replies. A request is sent when its promise is
/// executed, and the reference to the promise is good until that `execute` returns.
class remote_invoker {
public:
    explicit remote_invoker(const endpoint_base& endpoint) : endpoint_(endpoint.weak_reference()) {}

    bool is_open() const noexcept { return !endpoint_.expired(); }

    /// Throws `exception` once the endpoint has closed, and so does every call.
    endpoint_base& endpoint() const {
        if (const auto open = endpoint_.lock()) return *open;
        throw exception(errc::invalid_object);
    }

    template <class Class, class Value, class Parameters>
    promise<Value>& remote_invoke(request<Parameters> call) const {
        const call_target target = make_call_target(call.head);
        return queue<Value>(target, [invoker = *this, call = std::move(call)](
                                        promise<Value>&) mutable { invoker.send<Class>(call); });
    }

    /// Calls a function of the peer's. With a null reference nothing is sent, and the call fails.
    template <class Class, class Parameters>
    promise<void>& remote_invoke(id_ref function, request<Parameters> call) const {
        call.head.hdr.set_callback();
        call.head.func = function;
        if (!function.is_null) return remote_invoke<Class, void>(std::move(call));

        const call_target target = make_call_target(call.head);
        return queue<void>(target, [key = endpoint().key(), target,
                                    fail = promise<void>::failing_with(
                                        exception(errc::invalid_parameter))](promise<void>& self) {
            pending_calls<void>().take(key, target, &self);
            fail(self);
        });
    }

    /// Sends the destroy, then drops the proxy and all its calls. Success is never answered.
    template <class Class>
    promise<std::uint64_t>& remote_destroy(request<reflection::parameter_list<>> call) const {
        call.head.hdr.set_destroy();
        const call_target target = make_call_target(call.head);
        return queue<std::uint64_t>(
            target, [invoker = *this, call, target](promise<std::uint64_t>&) mutable {
                invoker.send<Class>(call);
                forget_object<Class>(invoker.endpoint(), target.class_index, target.object_id);
            });
    }

private:
    template <class Value>
    promise<Value>& queue(const call_target& target,
                          typename promise<Value>::operation operation) const {
        const auto call = std::make_shared<promise<Value>>(std::move(operation));
        pending_calls<Value>().add(endpoint().key(), target, call);
        return *call;
    }

    template <class Class, class Parameters>
    void send(request<Parameters>& call) const {
        send_rpc_message<Class>(endpoint(), write_rpc_message<Class>(endpoint(), call));
    }

    std::weak_ptr<endpoint_base> endpoint_;
};

/// Settles the oldest call that waits for this reply, if there is one. `convert` makes the
/// promise's value from the reply's.
template <class Value, class ReplyValue, class Convert = std::identity>
void deliver_result(const endpoint_base& endpoint, reply<ReplyValue>& answer,
                    Convert convert = {}) {
    const auto call = std::static_pointer_cast<promise<Value>>(
        pending_calls<Value>().take(endpoint.key(), make_call_target(answer.head)));
    if (!call) return;
    if (auto* error = std::get_if<failure>(&answer.result)) {
        std::visit([&](std::exception& each) { call->run_error_handler(std::move(each)); }, *error);
    } else {
        std::apply([&](auto&... value) { call->run_value_handler(convert(std::move(value))...); },
                   std::get<0>(answer.result));
    }
}

}  // namespace rpc
