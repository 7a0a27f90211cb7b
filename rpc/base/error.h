#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace rpc {

/// The numbers travel as the status of a reply.
enum class errc : int {
    success,
    generic_error,
    unexpected_message,
    out_of_bounds,
    invalid_parameter,
    invalid_result,
    invalid_object,
    user_exception,
    system_error,
};

class error_category final : public std::error_category {
public:
    static const error_category& instance() noexcept;

    const char* name() const noexcept override;
    std::string message(int code) const override;
};

inline std::error_code make_error_code(errc code) noexcept {
    return {static_cast<int>(code), error_category::instance()};
}

class exception : public std::system_error {
public:
    explicit exception(std::error_code code) : std::system_error(code) {}
};

inline std::uint32_t error_number_of(const exception& error) noexcept {
    return static_cast<std::uint32_t>(error.code().value());
}

}  // namespace rpc

template <>
struct std::is_error_code_enum<rpc::errc> : std::true_type {};
