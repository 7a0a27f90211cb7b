#include "driver/core/gvcp_client.h"

namespace gvcp {

template <class... Arguments>
status gvcp_client::forward(status (IWebrtcInstanceManager::*command)(std::uint16_t, Arguments...),
                            Arguments... arguments) const {
    // The instances go by 16 bits: a longer id would name another context's.
    if (context_id_ > UINT16_MAX) return status::invalid_context;
    const auto instances = driver_manager_ ? driver_manager_->GetInstanceManager() : nullptr;
    if (!instances) return status::generic_error;
    return (*instances.*command)(static_cast<std::uint16_t>(context_id_), arguments...);
}

status gvcp_client::create_context(std::uint16_t type) const {
    return forward(&IWebrtcInstanceManager::create_context, type);
}

status gvcp_client::destroy_context() const {
    return forward(&IWebrtcInstanceManager::destroy_context);
}

status gvcp_client::context_data(bytes data) const {
    return forward(&IWebrtcInstanceManager::context_data, data);
}

}  // namespace gvcp
