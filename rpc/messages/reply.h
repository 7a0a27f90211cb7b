#pragma once

#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "rpc/base/error.h"
#include "rpc/messages/message_head.h"
#include "rpc/messages/parameter_list.h"

namespace rpc {

/// The three kinds of exception that travel.
using failure = std::variant<exception, std::system_error, std::runtime_error>;

/// Sorts by the exact type: any other exception, also one derived from these, is a generic error.
failure failure_from_exception(const std::exception& error);

std::uint32_t status_of(const failure& error);

void write_failure(archive out, const failure& error);

/// Reads the "params" of a reply whose status is not 0.
std::optional<failure> read_failure(archive in, std::uint32_t status);

/// A reply or, with the callback flag in its header, a callback reply.
template <class Value>
struct reply {
    using values = std::conditional_t<std::is_void_v<Value>, reflection::parameter_list<>,
                                      reflection::parameter_list<Value>>;

    message_head head;
    std::variant<values, failure> result;
};

/// The head of the reply to `request`.
message_head make_reply_head(message_head request, std::uint32_t status);

template <class Value>
reply<Value> make_value_reply(const message_head& request, Value value) {
    return {make_reply_head(request, 0), typename reply<Value>::values{std::move(value)}};
}

/// Success with the type's default value, or with none.
template <class Value = void>
reply<Value> make_empty_reply(const message_head& request) {
    if constexpr (std::is_void_v<Value>) {
        return {make_reply_head(request, 0), {}};
    } else {
        return make_value_reply(request, default_value<Value>());
    }
}

/// An error reply looks the same for every member, whatever its value.
reply<void> make_error_reply(const message_head& request, const std::exception& error);

template <class Value>
void write_reply(archive out, const reply<Value>& message,
                 const objref_writer& write_objref_field) {
    write_head(out, message.head, write_objref_field);
    if (const auto* error = std::get_if<failure>(&message.result)) {
        write_failure(out, *error);
    } else {
        write_params_field(out, std::get<0>(message.result));
    }
}

template <class Value>
[[nodiscard]] bool read_reply_fields(archive in, reply<Value>& message,
                                     const objref_reader& read_objref_field) {
    if (!read_head(in, message.head, read_objref_field)) return false;
    if (message.head.status == 0)
        return read_params_field(in, message.result.template emplace<0>());
    auto error = read_failure(in, message.head.status);
    if (error) message.result = std::move(*error);
    return error.has_value();
}

}  // namespace rpc
