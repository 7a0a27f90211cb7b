#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "driver/gvcp/error.h"
#include "driver/instance/layout.h"

class PipeConnectionSet;

/// The context types that the driver serves.
inline constexpr std::uint16_t kMediaEngineContext = 0;
inline constexpr std::uint16_t kPluginDeploymentContext = 2;

/// Hears of changes to the client's windows and monitors.
class IViewportObserver {
public:
    virtual ~IViewportObserver() = default;

    virtual void WLAYUpdate(const WLAYState& state) = 0;
    virtual void WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout) = 0;
    virtual void VdSeamlessWindowLifecycleUpdate(bool created) = 0;
    virtual void VdSeamlessWindowPositionUpdate() = 0;
};

/// What serves one context.
class IWebrtcInstance : public IViewportObserver {
public:
    virtual bool Start(const std::shared_ptr<PipeConnectionSet>& set) = 0;
    virtual void Stop(const std::shared_ptr<PipeConnectionSet>& set) = 0;

    /// Takes the host's data for the context.
    virtual bool SendData(std::span<const std::uint8_t> data) = 0;

    /// 0 and two empty texts for an instance without an engine.
    virtual std::uint32_t GetProcessId() const = 0;
    virtual std::string GetPrimarySecret() const = 0;
    virtual std::string GetSecondarySecret() const = 0;
};

/// Carries out the host's context commands, and is the instances' way to the host and the client.
class IWebrtcInstanceManager : public IViewportObserver {
public:
    virtual gvcp::status create_context(std::uint16_t context_id, std::uint16_t type) = 0;
    virtual gvcp::status destroy_context(std::uint16_t context_id) = 0;
    virtual gvcp::status context_data(std::uint16_t context_id,
                                      std::span<const std::uint8_t> data) = 0;

    virtual void SendGvcpStatusC2H(std::uint16_t context_id, gvcp::status status) = 0;
    virtual bool SendGvcpDataC2H(std::uint16_t context_id, std::span<const std::uint8_t> data) = 0;

    /// The secrets of the engine with this process id. False unless it has both.
    virtual bool GetSecrets(std::uint32_t process_id, std::string* primary,
                            std::string* secondary) = 0;

    /// The local window that shows a remote one, or the client's main window when none is named.
    virtual std::optional<std::uint32_t> GetMappedWindow(
        std::optional<std::uint32_t> remote_window) = 0;

    /// Shows the screen-recording notice if it is due. For the pipe thread only.
    virtual void NotifySRRecording() = 0;

    /// Ends every instance and thread now, even if another thread is still inside a command and
    /// holds the manager. No context can be created afterwards.
    virtual void Shutdown() noexcept = 0;
};
