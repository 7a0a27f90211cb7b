#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "driver/instance/interfaces.h"

/// The protocol's end of the channel. No exception leaves it: a failure is traced and gives false.
class IWebrtcChannelManager {
public:
    virtual ~IWebrtcChannelManager() = default;

    virtual bool OnIncomingData(std::span<const std::uint8_t> block) = 0;
    virtual bool OnOutgoingData(std::uint16_t context_id, std::span<const std::uint8_t> data) = 0;
    virtual bool OnGvcpStatusC2H(std::uint16_t context_id, gvcp::status status) = 0;
};

/// Joins the channel manager and the instance manager to each other and to the client.
class IWebrtcDriverManager {
public:
    virtual ~IWebrtcDriverManager() = default;

    /// Both are empty once the driver has closed.
    virtual std::shared_ptr<IWebrtcInstanceManager> GetInstanceManager() = 0;
    virtual std::shared_ptr<IWebrtcChannelManager> GetChannelManager() = 0;

    virtual void ZNPPacketReceive(std::span<const std::uint8_t> block) = 0;

    /// Queues the chunks of one message for the next poll: all of them, or with false none.
    virtual bool ZNPPacketSend(std::span<const std::uint8_t> chunks) = 0;

    virtual std::uint32_t GetZNPWindow() = 0;
};
