#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "plugin_deployment/install_outcome.h"
#include "plugin_deployment/package.h"

/// The plugin-deployment service as the driver sees it.
///
/// Any thread may call. One re-entrant lock for the whole process serialises the calls, and is held
/// while a callback runs: a callback may call back in, even to close its own endpoint, but must not
/// wait for another thread that does. A null handle makes a call do nothing. So does a closed one,
/// until a new endpoint happens to get its address: forget a handle when you close it.
namespace plugin_deployment {

class endpoint;
using endpoint_handle = endpoint*;

/// Takes one whole message for the host. The bytes are good only during the call.
using send_callback = std::function<void(std::span<const std::uint8_t> message)>;

/// The host asks for an install, and is answered when this returns; an exception becomes an error
/// reply. The outcome goes to `update_permission` and `update_status`, at once or later.
using install_callback = std::function<void(std::uint64_t installer_id, const package& request)>;

/// The only call that throws, when memory runs out.
[[nodiscard]] endpoint_handle create_endpoint(send_callback send, install_callback install);

/// Sends nothing, and no callback of the endpoint begins afterwards.
void close_endpoint(endpoint_handle handle) noexcept;

/// As `close_endpoint`, but the handle stays good until it is closed: for a caller that cannot
/// forget the handle at once. Waits for a call on another thread that is under way.
void disconnect_endpoint(endpoint_handle handle) noexcept;

/// Hands over one message from the host; the answers are sent before this returns. False when there
/// is no endpoint, or an exception ended the delivery. A malformed message is no failure.
[[nodiscard]] bool deliver_endpoint_data(endpoint_handle handle,
                                         std::span<const std::uint8_t> message) noexcept;

/// Tell the host, if its installer still exists and has that callback set.
void update_permission(endpoint_handle handle, std::uint64_t installer_id,
                       install_permission value) noexcept;
void update_status(endpoint_handle handle, std::uint64_t installer_id,
                   install_status value) noexcept;

}  // namespace plugin_deployment
