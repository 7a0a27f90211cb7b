#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace gvcp {

/// The status byte. A context's handler may answer with values that have no name here.
enum class status : std::uint8_t {
    success = 0,
    generic_error = 0x81,
    invalid_context = 0x82,
    malformed_message = 0x83,
    incorrect_length = 0x84,
    invalid_state = 0x85,
    unsupported_type = 0x86,
};

constexpr bool failed(status value) noexcept {
    return (static_cast<std::uint8_t>(value) & 0x80) != 0;
}

class error_category final : public std::error_category {
public:
    static const error_category& instance() noexcept {
        static const error_category category;
        return category;
    }

    const char* name() const noexcept override { return "gvcp"; }

    std::string message(int value) const override {
        switch (value) {
        case static_cast<int>(status::success):
            return "success!";
        case static_cast<int>(status::generic_error):
            return "generic error";
        case static_cast<int>(status::invalid_context):
            return "the context identifier did not specify a valid or known context.";
        case static_cast<int>(status::malformed_message):
            return "the protocol message was corrupted or malformed.";
        case static_cast<int>(status::incorrect_length):
            return "the protocol message specified an incorrect length.";
        case static_cast<int>(status::invalid_state):
            return "the requested command is not valid for the current state.";
        case static_cast<int>(status::unsupported_type):
            return "the referenced context type is not supported by the endpoint.";
        default:
            return "(unrecognized error)";
        }
    }
};

class exception : public std::system_error {
public:
    static constexpr std::int32_t no_context = -1;

    explicit exception(status value, std::int32_t context_id = no_context)
        : std::system_error(static_cast<int>(value), error_category::instance()),
          context_id_(context_id) {}

    std::int32_t context_id() const noexcept { return context_id_; }

private:
    std::int32_t context_id_;
};

/// The status that `step` returns, or the one that stands for its exception.
template <class Step>
status guarded(Step&& step) noexcept {
    try {
        return step();
    } catch (const exception& error) {
        return static_cast<status>(error.code().value());
    } catch (...) {
        return status::generic_error;
    }
}

}  // namespace gvcp
