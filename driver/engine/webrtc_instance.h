#pragma once

#include <memory>
#include <mutex>

#include "driver/audio/sysaud_service.h"
#include "driver/engine/launcher.h"
#include "driver/instance/interfaces.h"
#include "driver/op/op_data_handler.h"
#include "driver/pipes/webrtc_pipe.h"
#include "driver/win32/critical_section.h"
#include "driver/win32/signer.h"

/// Serves a media-engine context: starts the engine, relays between its pipe and the
/// host, and keeps it informed of the client's windows.
class WebrtcInstance final : public WebrtcPipe, public IWebrtcInstance {
public:
    /// Verifies and starts an engine; null on failure, which the caller reports to the host.
    /// `audio_provider` is null when system audio is off; it and `manager` outlive the instance.
    static std::unique_ptr<WebrtcInstance> Create(IWebrtcInstanceManager& manager,
                                                  std::uint16_t context_id,
                                                  ICreateInstance& launcher,
                                                  kiro::system_audio_provider* audio_provider);

    WebrtcInstance(IWebrtcInstanceManager& manager, std::uint16_t context_id,
                   kiro::system_audio_provider* audio_provider);

    /// The engine is not ended: it finds its pipe and its standard input closed.
    ~WebrtcInstance() override;

    void WLAYUpdate(const WLAYState& state) override;
    void WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout) override;
    void VdSeamlessWindowLifecycleUpdate(bool created) override;
    void VdSeamlessWindowPositionUpdate() override;

    bool Start(const std::shared_ptr<PipeConnectionSet>& set) override;
    void Stop(const std::shared_ptr<PipeConnectionSet>& set) override;
    bool SendData(std::span<const std::uint8_t> data) override { return Write(data); }

    std::uint32_t GetProcessId() const override { return process_id_; }
    std::string GetPrimarySecret() const override { return primary_secret_; }
    std::string GetSecondarySecret() const override { return secondary_secret_; }

private:
    // webrtc_instance_launch.cpp
    bool Launch(ICreateInstance& launcher);
    bool StartEngine(ICreateInstance& launcher, const std::wstring& executable);
    std::string ConfigurationText(const std::string& pipe_name) const;
    static win32::checked_file VerifyMavRtcEngineSignature(const std::wstring& executable);
    static bool ScreenCaptureAllowed();
    static bool DesktopViewerModeOn();
    static win32::local_ptr<void> InitSecurityDescriptor();
    static std::string GetLogonSID(HANDLE token);

    // webrtc_instance_ops.cpp
    bool HandleOpMessage(op::bytes message);
    bool HandleViewportMapping(const op::viewport_mapping_payload& request);
    bool HandleAuxillaryData(const op::auxiliary_prefix& prefix, op::bytes data);
    bool HandleAudioData(op::bytes data);
    bool HandleNotificationData(op::bytes data);
    void SendClientSettings();
    void SendAudioData(op::bytes data);
    bool SendAuxiliaryData(op::op_id id, op::data_type type, const void* data, std::uint32_t size);

    template <class Payload>
    bool SendOp(op::op_id id, const Payload& payload, const void* tail = nullptr) {
        op::op_data_handler encoder;
        encoder.serialize(id, &payload, tail);
        return !encoder.empty() && Write(encoder.view());
    }

    bool OnPipeMessageRead(std::span<const std::uint8_t> message) override;
    void OnPipeDisconnected() override;

    void SendInitialLayout();
    void OpenSystemAudio();
    void StopCallbacks();
    WLAYState WindowState() const;
    std::shared_ptr<SysaudService> AudioService() const;

    IWebrtcInstanceManager& manager_;
    const std::uint16_t context_id_;
    kiro::system_audio_provider* const audio_provider_;
    const std::string primary_secret_;
    const std::string secondary_secret_;

    std::uint32_t process_id_ = 0;
    Handle input_read_end_;
    Handle input_write_end_;

    /// Keeps the layout ops in the order of the changes. The pipe thread never takes it.
    nrvb::CriticalSection layout_lock_;
    WLAYMonitorLayout monitor_layout_;

    /// Held only to copy these two, which the pipe thread reads.
    mutable nrvb::CriticalSection shared_lock_;
    WLAYState window_state_;
    std::shared_ptr<SysaudService> audio_service_;
};
