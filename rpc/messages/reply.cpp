#include "rpc/messages/reply.h"

#include <string>
#include <typeinfo>

#include "rpc/messages/error_info.h"

namespace rpc {
namespace {

constexpr auto runtime_error_status = static_cast<std::uint32_t>(errc::user_exception);
constexpr auto system_error_status = static_cast<std::uint32_t>(errc::system_error);

template <class Error>
const Error* exactly(const std::exception& error) {
    return typeid(error) == typeid(Error) ? static_cast<const Error*>(&error) : nullptr;
}

/// The peer takes the other numbers for success, or expects an exception's fields after them.
bool travels_as_status(const exception& error) {
    const std::uint32_t number = error_number_of(error);
    return number != 0 && number != runtime_error_status && number != system_error_status;
}

}  // namespace

failure failure_from_exception(const std::exception& error) {
    if (const auto* own = exactly<exception>(error); own && travels_as_status(*own)) return *own;
    if (const auto* system = exactly<std::system_error>(error)) return *system;
    if (const auto* runtime = exactly<std::runtime_error>(error)) return *runtime;
    return exception(errc::generic_error);
}

std::uint32_t status_of(const failure& error) {
    if (const auto* own = std::get_if<exception>(&error)) return error_number_of(*own);
    return std::holds_alternative<std::system_error>(error) ? system_error_status
                                                            : runtime_error_status;
}

void write_failure(archive out, const failure& error) {
    if (const auto* system = std::get_if<std::system_error>(&error)) {
        write_parameter_list(out, error_info_of(*system));
    } else if (const auto* runtime = std::get_if<std::runtime_error>(&error)) {
        write_parameter_list(out, std::string(runtime->what()));
    } else {
        write_parameter_list(out);
    }
}

std::optional<failure> read_failure(archive in, std::uint32_t status) {
    if (status == system_error_status) {
        if (error_info info; read_parameter_list(in, info)) return system_error_from_info(info);
    } else if (status == runtime_error_status) {
        if (std::string text; read_parameter_list(in, text)) return std::runtime_error(text);
    } else if (read_parameter_list(in)) {
        return exception(static_cast<errc>(status));
    }
    return std::nullopt;
}

message_head make_reply_head(message_head request, std::uint32_t status) {
    request.hdr.set_reply();
    request.status = status;
    return request;
}

reply<void> make_error_reply(const message_head& request, const std::exception& error) {
    failure sorted = failure_from_exception(error);
    return {make_reply_head(request, status_of(sorted)), std::move(sorted)};
}

}  // namespace rpc
