#pragma once

#include <memory>
#include <utility>

#include "rpc/messages/message_head.h"
#include "rpc/messages/parameter_list.h"

namespace rpc {

/// A request or, with the callback flag in its header, a callback request.
template <class Parameters>
struct request {
    message_head head;
    Parameters params{};
};

inline message_head make_request_head(header hdr, std::weak_ptr<object> target) {
    return {hdr, std::move(target), {}, 0};
}

template <class Parameters>
void write_request_fields(archive out, const request<Parameters>& message,
                          const objref_writer& write_objref_field) {
    write_head(out, message.head, write_objref_field);
    write_params_field(out, message.params);
}

template <class Parameters>
[[nodiscard]] bool read_request_fields(archive in, request<Parameters>& message,
                                       const objref_reader& read_objref_field) {
    return read_head(in, message.head, read_objref_field) && read_params_field(in, message.params);
}

}  // namespace rpc
