#pragma once

#include <list>
#include <map>
#include <vector>

#include "driver/audio/diduv_audio_provider.h"
#include "driver/core/interfaces.h"
#include "driver/notice/notification.h"
#include "driver/pipes/pipe_thread.h"
#include "driver/win32/critical_section.h"

/// Owns one instance for each context, and what the instances share: the pipe thread, the audio
/// provider and the screen-recording notice.
class LumoraInstanceManager final : public IWebrtcInstanceManager {
public:
    explicit LumoraInstanceManager(std::shared_ptr<IWebrtcDriverManager> driver_manager);
    ~LumoraInstanceManager() override;

    gvcp::status create_context(std::uint16_t context_id, std::uint16_t type) override;
    gvcp::status destroy_context(std::uint16_t context_id) override;
    gvcp::status context_data(std::uint16_t context_id,
                              std::span<const std::uint8_t> data) override;

    void WLAYUpdate(const WLAYState& state) override;
    void WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout) override;
    void VdSeamlessWindowLifecycleUpdate(bool created) override;
    void VdSeamlessWindowPositionUpdate() override;

    void SendGvcpStatusC2H(std::uint16_t context_id, gvcp::status status) override;
    bool SendGvcpDataC2H(std::uint16_t context_id, std::span<const std::uint8_t> data) override;
    bool GetSecrets(std::uint32_t process_id, std::string* primary,
                    std::string* secondary) override;
    std::optional<std::uint32_t> GetMappedWindow(
        std::optional<std::uint32_t> remote_window) override;
    void NotifySRRecording() override;
    void Shutdown() noexcept override;

private:
    using Instance = std::shared_ptr<IWebrtcInstance>;

    /// An instance that is being made, and whether its context has been destroyed meanwhile.
    struct Creation {
        std::uint16_t context_id;
        bool destroyed = false;
    };

    /// Lists a creation from its start until `Destroyed` or the end of the scope, so that a destroy
    /// that arrives before the instance is in the map can mark it.
    class CreationScope {
    public:
        CreationScope(LumoraInstanceManager& manager, std::uint16_t context_id);
        ~CreationScope();
        CreationScope(const CreationScope&) = delete;
        CreationScope& operator=(const CreationScope&) = delete;

        /// With the state lock held: ends the listing, and tells whether the host destroyed the
        /// context meanwhile.
        bool Destroyed();

        /// With the state lock held: whether the host destroyed the context meanwhile, leaving it
        /// listed.
        bool MarkedDestroyed() const;

    private:
        LumoraInstanceManager& manager_;
        std::list<Creation>::iterator entry_;
        bool listed_ = true;
    };

    bool CreateNewInstance(std::uint16_t context_id);
    bool CreatePdInstance(std::uint16_t context_id);
    /// Takes the instance that a new one replaces, unless the host destroyed the context meanwhile.
    Instance TakeReplaced(const CreationScope& creation, std::uint16_t context_id);
    bool DestroyInstance(std::uint16_t context_id);
    void MarkCreationsDestroyed(std::uint16_t context_id);
    bool SendDataToInstance(std::uint16_t context_id, std::span<const std::uint8_t> data);
    bool SendDataToDriver(std::uint16_t context_id, std::span<const std::uint8_t> data);
    bool IsMapped(std::uint16_t context_id, const Instance& instance);
    void Unmap(std::uint16_t context_id, const Instance& instance);
    Instance FindInstance(std::uint16_t context_id);
    std::vector<Instance> AllInstances();

    static bool IsSystemAudioEnabled();
    void SystemAudioSetup();
    bool LoadNrvAudioListener();
    void UnloadNrvAudioListener();

    static std::string GetKorvidIdentifier();

    const std::shared_ptr<IWebrtcDriverManager> driver_manager_;
    const std::shared_ptr<PipeConnectionSet> connections_ = std::make_shared<PipeConnectionSet>();

    win32::library listener_library_;
    IRemoteAudioSourcesController* (*get_controller_)() = nullptr;
    win32::library sysaud_library_;  ///< Keeps it loaded from one engine's service to the next.
    std::unique_ptr<DiduvAudioProvider> audio_provider_;

    // The pipe thread's own.
    std::optional<Notification> notice_;
    std::string host_agent_;
    std::uint64_t last_notice_time_ = 0;

    /// Never held while calling into a started instance.
    nrvb::CriticalSection state_lock_;
    std::map<std::uint16_t, Instance> instances_;
    std::list<Creation> creations_;
    bool shut_down_ = false;
    WLAYState saved_state_;
    WLAYMonitorLayout saved_layout_;

    PipeThread pipe_thread_{connections_};
};
