#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "driver/instance/interfaces.h"
#include "driver/win32/critical_section.h"
#include "driver/win32/message_window.h"
#include "driver/win32/thread.h"
#include "driver/win32/window_class.h"
#include "plugin_deployment/api.h"
#include "telemetry/events/property.h"

/// Serves a plugin-deployment context: joins it to an endpoint of the service, and carries out the
/// installs that the host asks for. A worker waits for the install dialogs, and their outcomes are
/// reported on the thread that created the instance, when that thread dispatches window messages.
class PdInstance final : public IWebrtcInstance {
public:
    using message_window = win32::message_window;

    /// `manager` outlives the instance.
    static std::unique_ptr<PdInstance> Create(IWebrtcInstanceManager& manager,
                                              std::uint16_t context_id);

    PdInstance(IWebrtcInstanceManager& manager, std::uint16_t context_id);

    /// For any thread. Dialogs that still run are left running, and never reported.
    ~PdInstance() override;

    void WLAYUpdate(const WLAYState&) override {}
    void WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout) override;
    void VdSeamlessWindowLifecycleUpdate(bool created) override;
    void VdSeamlessWindowPositionUpdate() override;

    bool Start(const std::shared_ptr<PipeConnectionSet>&) override { return true; }
    /// Once it returns, nothing more is sent for the context, although a delivery or a task may
    /// still hold the instance: the host may give the context's id to a new one.
    void Stop(const std::shared_ptr<PipeConnectionSet>&) override;
    bool SendData(std::span<const std::uint8_t> data) override;

    std::uint32_t GetProcessId() const override { return 0; }
    std::string GetPrimarySecret() const override { return {}; }
    std::string GetSecondarySecret() const override { return {}; }

private:
    using install_permission = plugin_deployment::install_permission;
    using install_status = plugin_deployment::install_status;

    struct PendingInstall {
        std::uint64_t installer_id;
        plugin_deployment::package package;
        Handle dialog;
    };

    struct EndpointCloser {
        void operator()(plugin_deployment::endpoint_handle handle) const noexcept {
            plugin_deployment::close_endpoint(handle);
        }
    };

    // Following the dialogs: pd_instance.cpp
    bool CanFollowDialog();
    void AddProcessHandle(PendingInstall install);
    void monitor_processes();
    void HandleProcess(std::size_t index);

    // Deciding and reporting: pd_instance_install.cpp
    void OnPdInstall(std::uint64_t installer_id, const plugin_deployment::package& package);
    void ReportWithoutDialog(std::uint64_t installer_id, install_status status);
    bool PromptUser(std::uint64_t installer_id, const plugin_deployment::package& package);
    void CompleteInstall(const PendingInstall& install);
    install_permission CheckInstallPermission(std::uint64_t installer_id);
    void CheckInstallStatus(std::uint64_t installer_id, const Handle& dialog);
    static bool ShouldPromptUser();
    static install_permission GetSelectedUserAction();
    static void ClearSelectedUserAction();
    static std::uint32_t GetInstallationExitCode(const std::string& process_name);
    static void SendTelemetryData(const std::vector<Telemetry::Property>& properties) noexcept;

    const std::uint16_t context_id_;
    const std::unique_ptr<plugin_deployment::endpoint, EndpointCloser> endpoint_;

    const SimpleEvent stop_ = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent changed_ = win32::make_event(/*auto_reset=*/true);

    nrvb::CriticalSection mutex_;  ///< Taken last. Only the worker removes from the list.
    std::vector<std::shared_ptr<PendingInstall>> pending_installs_;
    bool reporting_ = false;  ///< Whether a dialog started now would be reported.

    FunctionThread worker_{[this] { monitor_processes(); }};
    const std::shared_ptr<win32::window_class<message_window>> window_class_;
    message_window window_;
};
