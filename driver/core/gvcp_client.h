#pragma once

#include "driver/core/interfaces.h"
#include "driver/gvcp/wire.h"

namespace gvcp {

/// Passes one context's commands to whichever instance manager the driver has at the time.
class gvcp_client {
public:
    using context_pointer = IWebrtcDriverManager*;

    gvcp_client(context_pointer driver_manager, std::uint32_t context_id)
        : driver_manager_(driver_manager), context_id_(context_id) {}

    status create_context(std::uint16_t type) const;
    status destroy_context() const;
    status context_data(bytes data) const;
    status status_notification(status) const { return status::success; }

private:
    template <class... Arguments>
    status forward(status (IWebrtcInstanceManager::*command)(std::uint16_t, Arguments...),
                   Arguments... arguments) const;

    context_pointer driver_manager_;
    std::uint32_t context_id_;
};

}  // namespace gvcp
