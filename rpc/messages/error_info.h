#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "rpc/values/record.h"

namespace rpc {

/// The form in which a `std::system_error` travels.
struct error_info {
    std::int32_t code = 0;
    std::string category;
    std::string message;
};

error_info error_info_of(const std::system_error& error);

/// A category other than the standard library's gives a generic "not supported".
std::error_code error_code_from_info(const error_info& info);

/// Its text is the local one for the code, not `info.message`.
inline std::system_error system_error_from_info(const error_info& info) {
    return {error_code_from_info(info)};
}

}  // namespace rpc

template <>
inline constexpr auto reflection::record_descriptor<rpc::error_info> = std::tuple{
    make_property("code", &rpc::error_info::code),
    make_property("category", &rpc::error_info::category),
    make_property("message", &rpc::error_info::message),
};
