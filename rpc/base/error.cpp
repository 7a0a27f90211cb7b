#include "rpc/base/error.h"

#include <array>

#include "rpc/base/never_destroyed.h"

namespace rpc {

const error_category& error_category::instance() noexcept {
    static never_destroyed<error_category> category;
    return category.value;
}

const char* error_category::name() const noexcept {
    return "mirpc";
}

std::string error_category::message(int code) const {
    static constexpr std::array texts{
        "success!",
        "generic error",
        "an event, request, reply or callback was received which was not expected",
        "an array or parameter index was out-of-bounds",
        "missing/invalid parameter or parameter list",
        "missing/invalid return value or result",
        "invalid object invoked",
        "user exception",
        "system error",
    };
    const auto index = static_cast<unsigned>(code);
    return index < texts.size() ? texts[index] : "(unrecognized error)";
}

}  // namespace rpc
