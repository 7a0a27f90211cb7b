#include "driver/core/driver_manager.h"

#include <mutex>
#include <utility>

#include "driver/core/channel_manager.h"
#include "driver/core/driver.h"

LumoraDriverManager::LumoraDriverManager(std::shared_ptr<LumoraDriver> driver)
    : driver_(std::move(driver)), outgoing_(LumoraChannelManager::kChunkSize) {}

void LumoraDriverManager::InitHandlers(std::shared_ptr<IWebrtcInstanceManager> instance_manager) {
    auto channel_manager = std::make_shared<LumoraChannelManager>(shared_from_this());
    const std::scoped_lock lock(lock_);
    instance_manager_ = std::move(instance_manager);
    channel_manager_ = std::move(channel_manager);
}

// The lock is released first: the shutdown joins the pipe thread, which takes it.
void LumoraDriverManager::ReleaseHandlers() {
    released_ = true;
    std::unique_lock lock(lock_);
    const auto channel_manager = std::exchange(channel_manager_, nullptr);
    const auto instance_manager = std::exchange(instance_manager_, nullptr);
    lock.unlock();
    if (instance_manager) instance_manager->Shutdown();
}

ClientStatus LumoraDriverManager::DriverPoll() {
    if (draining_.test_and_set(std::memory_order_acquire)) return ClientStatus::kIdle;
    const ClientStatus result = Drain();
    draining_.clear(std::memory_order_release);
    return result;
}

ClientStatus LumoraDriverManager::Drain() {
    ClientStatus result = ClientStatus::kIdle;
    // The client may close the driver from inside a write, and return into this loop.
    for (auto packet = outgoing_.GetPacket(); !packet.empty() && !released_;
         packet = outgoing_.GetPacket()) {
        if (driver_->WriteBytesLegacyMode(packet) != ClientStatus::kSuccess) {
            return ClientStatus::kWriteFailed;
        }
        outgoing_.PopPacket();
        result = ClientStatus::kSuccess;
    }
    return result;
}

void LumoraDriverManager::WLAYUpdate(const WLAYState& state) {
    if (const auto instances = GetInstanceManager()) instances->WLAYUpdate(state);
}

void LumoraDriverManager::WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout) {
    if (const auto instances = GetInstanceManager()) instances->WLAYMonitorLayoutUpdate(layout);
}

std::shared_ptr<IWebrtcInstanceManager> LumoraDriverManager::GetInstanceManager() {
    const std::scoped_lock lock(lock_);
    return instance_manager_;
}

std::shared_ptr<IWebrtcChannelManager> LumoraDriverManager::GetChannelManager() {
    const std::scoped_lock lock(lock_);
    return channel_manager_;
}

void LumoraDriverManager::ZNPPacketReceive(std::span<const std::uint8_t> block) {
    if (block.empty()) return;
    if (const auto channel = GetChannelManager()) channel->OnIncomingData(block);
}

bool LumoraDriverManager::ZNPPacketSend(std::span<const std::uint8_t> chunks) {
    return outgoing_.PushPacket(chunks);
}

std::uint32_t LumoraDriverManager::GetZNPWindow() {
    return driver_->GetZNPWindow();
}
