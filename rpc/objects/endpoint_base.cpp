#include "rpc/objects/endpoint_base.h"

#include <array>

#include "driver/logging/contain.h"
#include "driver/logging/logger.h"

namespace rpc {
namespace {

constexpr const char* endpoint_name = "rpc_endpoint";

object_id_allocator& endpoint_ids(role side) {
    auto& allocators = process_wide<std::array<object_id_allocator, 2>>();
    return allocators[static_cast<std::size_t>(side)];
}

}  // namespace

endpoint_base::endpoint_base(role side, transport& carrier, std::uint32_t mode,
                             message_handler on_message)
    : transport_(carrier), self_(this, [](endpoint_base*) {}), mode_word_(mode) {
    carrier.set_receive_handler([weak = weak_reference(), on_message](packet message) {
        if (const auto endpoint = weak.lock()) on_message(*endpoint, message);
    });
    // Last, when nothing can throw any more.
    key_ = {side, endpoint_ids(side).take_object_id()};
}

endpoint_base::~endpoint_base() {
    if (Contain([this] { endpoint_ids(key_.side).release_object_id(key_.id); })) return;
    Contain([] {
        logger::global_logger.error(endpoint_name, "exception occured during endpoint close!");
    });
}

}  // namespace rpc
