#pragma once

#include "driver/core/gvcp_client.h"
#include "driver/gvcp/endpoint.h"

class LumoraChannelManager final : public IWebrtcChannelManager {
public:
    static constexpr std::uint16_t kChunkSize = 4096;

    explicit LumoraChannelManager(std::shared_ptr<IWebrtcDriverManager> driver_manager);

    bool OnIncomingData(std::span<const std::uint8_t> block) override;
    bool OnOutgoingData(std::uint16_t context_id, std::span<const std::uint8_t> data) override;
    bool OnGvcpStatusC2H(std::uint16_t context_id, gvcp::status status) override;

private:
    void TxHandler(gvcp::bytes chunks);

    const std::shared_ptr<IWebrtcDriverManager> driver_manager_;
    gvcp::port port_;
    gvcp::endpoint<gvcp::gvcp_client> endpoint_;
};
