#include "rpc/messages/error_info.h"

#include <future>
#include <ios>

namespace rpc {
namespace {

// ENOTSUP as the Windows C runtime numbers it, on every platform.
constexpr int not_supported = 129;

}  // namespace

error_info error_info_of(const std::system_error& error) {
    const std::error_code& code = error.code();
    return {code.value(), code.category().name(), code.message()};
}

std::error_code error_code_from_info(const error_info& info) {
    for (const std::error_category* category :
         {&std::system_category(), &std::generic_category(), &std::iostream_category(),
          &std::future_category()}) {
        if (info.category == category->name()) return {info.code, *category};
    }
    return {not_supported, std::generic_category()};
}

}  // namespace rpc
