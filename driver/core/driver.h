#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "driver/client/records.h"
#include "driver/core/driver_manager.h"

/// The one object behind the entry points: owns the channel and, while open, the driver manager.
/// Its handlers throw `ClientError`, which the entry points turn into a status.
class LumoraDriver : public std::enable_shared_from_this<LumoraDriver> {
public:
    /// Creates the driver if there is none.
    static std::shared_ptr<LumoraDriver> GetInstance();
    static void ReleaseInstance();

    /// Expects the driver closed: a second open without a close closes first, and before it fetches
    /// the client's tables anew.
    ClientStatus HandleDriverOpen(client::DriverRecord* driver, client::OpenRecord* open,
                                  std::uint16_t* size);
    ClientStatus HandleDriverClose();
    ClientStatus HandleDriverPoll();
    ClientStatus HandleDriverInfo(const client::DriverRecord* driver,
                                  client::InformationRecord* information,
                                  std::uint16_t* size) const;
    ClientStatus HandleDriverGetLastError(const client::DriverRecord* driver, void* buffer) const;
    ClientStatus HandleDriverQueryInformation(const client::DriverRecord* driver,
                                              const client::QueryRecord* query,
                                              std::uint16_t* size) const;
    ClientStatus HandleDriverSetInformation(const client::DriverRecord* driver,
                                            const client::SetRecord* set, std::uint16_t* size);

    ClientStatus WriteBytesLegacyMode(std::span<const std::uint8_t> packet) const;

    /// Both give 0 when the client has none.
    std::uint16_t GetVirtualChannelNumber(std::string_view name) const;
    std::uint32_t GetZNPWindow() const;

private:
    /// A layout callback that the client accepted, with the interface that alone can take it back.
    struct LayoutRegistration {
        const void* layout = nullptr;  ///< Null while there is none.
        std::uint32_t handle = 0;
    };

    void InitVirtualChannel(client::DriverRecord& driver, client::OpenRecord& open,
                            std::uint16_t& size);
    void CreateManagers();
    void RegisterLayoutCallbacks();
    void RegisterForSeamlessWindowEvents() const;

    /// A copy, so that a write goes on with what it began with when another thread opens anew.
    client::WriteHookRecord Channel() const;

    std::shared_ptr<LumoraDriverManager> Manager() const;
    std::shared_ptr<IWebrtcInstanceManager> InstanceManager() const;
    void ExchangeSecret(client::SecretExchange& exchange) const;

    void HandleZNPDataArrival(std::uint16_t channel, std::span<const std::uint8_t> block) const;
    void HandleWindowLayout(std::uint32_t flags);
    void HandleMonitorLayout(const client::MonitorLayout& source) const;

    // These go through the singleton and not through their context, which a close on another
    // thread may have freed.
    static ClientStatus OnDataArrival(void*, std::uint16_t channel, const std::uint8_t* data,
                                      std::uint16_t length) noexcept;
    static void OnWindowLayout(std::uint32_t flags, void*) noexcept;
    static void OnMonitorLayout(const client::MonitorLayout* layout, void*) noexcept;

    // Set by the open, before the driver manager is there to use them.
    std::uint32_t engine_handle_ = 0;
    client::WriteHookRecord channel_;  ///< Guarded by the singleton's lock.
    std::uint16_t max_write_size_ = 0;

    std::shared_ptr<LumoraDriverManager> manager_;  ///< Guarded by the singleton's lock.

    LayoutRegistration window_registration_;
    LayoutRegistration monitor_registration_;
    std::atomic<std::uint32_t> last_window_flags_ = 0;
};
