#include "driver/core/channel_manager.h"

#include <utility>

#include "driver/logging/contain.h"

namespace {

constexpr gvcp::type_set kOfferedTypes = [] {
    gvcp::type_set types{};
    types[kMediaEngineContext] = types[kPluginDeploymentContext] = true;
    return types;
}();

}  // namespace

LumoraChannelManager::LumoraChannelManager(std::shared_ptr<IWebrtcDriverManager> driver_manager)
    : driver_manager_(std::move(driver_manager)),
      port_{.on_receive = nullptr, .send = [this](gvcp::bytes chunks) { TxHandler(chunks); }},
      endpoint_(kChunkSize, driver_manager_.get(), &port_, kOfferedTypes) {}

bool LumoraChannelManager::OnIncomingData(std::span<const std::uint8_t> block) {
    return Contain([&] { port_.on_receive(block); });
}

bool LumoraChannelManager::OnOutgoingData(std::uint16_t context_id,
                                          std::span<const std::uint8_t> data) {
    return Contain([&] { endpoint_.send_context_data(context_id, data); });
}

bool LumoraChannelManager::OnGvcpStatusC2H(std::uint16_t context_id, gvcp::status status) {
    return Contain([&] { endpoint_.send_status(context_id, status); });
}

void LumoraChannelManager::TxHandler(gvcp::bytes chunks) {
    if (!driver_manager_->ZNPPacketSend(chunks)) throw std::bad_alloc();
}
