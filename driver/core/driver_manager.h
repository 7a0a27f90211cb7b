#pragma once

#include <atomic>

#include "driver/client/client_error.h"
#include "driver/core/interfaces.h"
#include "driver/core/outgoing_data.h"

class LumoraDriver;

/// Everything that lives from one open to the next close. It and its two managers hold each other
/// until `ReleaseHandlers`.
class LumoraDriverManager final : public IWebrtcDriverManager,
                                  public std::enable_shared_from_this<LumoraDriverManager> {
public:
    explicit LumoraDriverManager(std::shared_ptr<LumoraDriver> driver);

    void InitHandlers(std::shared_ptr<IWebrtcInstanceManager> instance_manager);
    void ReleaseHandlers();

    /// Writes what is queued. A packet that the channel refuses stays first in the queue, and none
    /// is written once the handlers are released.
    ClientStatus DriverPoll();

    void WLAYUpdate(const WLAYState& state);
    void WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout);

    std::shared_ptr<IWebrtcInstanceManager> GetInstanceManager() override;
    std::shared_ptr<IWebrtcChannelManager> GetChannelManager() override;
    void ZNPPacketReceive(std::span<const std::uint8_t> block) override;
    bool ZNPPacketSend(std::span<const std::uint8_t> chunks) override;
    std::uint32_t GetZNPWindow() override;

private:
    ClientStatus Drain();

    const std::shared_ptr<LumoraDriver> driver_;
    LumoraOutgoingData outgoing_;
    std::atomic_flag draining_;  ///< A second poll at the same time would repeat a packet.
    /// Set by the close. What is still queued then belongs to a closed channel.
    std::atomic<bool> released_ = false;

    nrvb::CriticalSection lock_;  ///< Held only to copy or swap these two.
    std::shared_ptr<IWebrtcChannelManager> channel_manager_;
    std::shared_ptr<IWebrtcInstanceManager> instance_manager_;
};
