#pragma once

#include <functional>

#include "rpc/objects/remote_invoker.h"

namespace rpc {

/// What an implementation's callback property holds once the peer has set it with `announced`, in
/// a request with the head `bound`. Each call sends a callback request, and never learns the
/// outcome. It does nothing once the endpoint has begun to close.
template <class Class, class... Args>
std::function<void(Args...)> callback_proxy(const endpoint_base& endpoint,
                                            const message_head& bound,
                                            const std::function<void(Args...)>& announced) {
    return [invoker = remote_invoker(endpoint), bound,
            function = callback_reference_of(announced)](Args... arguments) {
        if (!invoker.is_open()) return;
        using parameters = reflection::parameter_list<Args...>;
        // No capture is touched once the send has begun: in it the peer may replace this function.
        execute_empty_promise(invoker.remote_invoke<Class>(
            function, request<parameters>{bound, parameters(arguments...)}));
    };
}

}  // namespace rpc
