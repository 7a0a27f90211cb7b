#include "driver/engine/webrtc_instance.h"

#include <cstring>
#include <utility>

#include "driver/logging/trace.h"
#include "driver/pipes/pipe_connection_set.h"
#include "driver/win32/lumora_util.h"

namespace {

/// The last two layout words do not count.
bool SameMonitors(const WLAYMonitorLayout& a, const WLAYMonitorLayout& b) {
    return a.count == b.count && a.words[0] == b.words[0] && a.words[1] == b.words[1] &&
           std::memcmp(a.Monitors().data(), b.Monitors().data(), a.Monitors().size_bytes()) == 0;
}

}  // namespace

WebrtcInstance::WebrtcInstance(IWebrtcInstanceManager& manager, std::uint16_t context_id,
                               kiro::system_audio_provider* audio_provider)
    : manager_(manager),
      context_id_(context_id),
      audio_provider_(audio_provider),
      primary_secret_(LumoraUtil::CreateGuid()),
      secondary_secret_(LumoraUtil::CreateGuid()) {}

WebrtcInstance::~WebrtcInstance() {
    StopCallbacks();
}

// The pipe joins the set last, so that the engine's first message finds the audio service open.
bool WebrtcInstance::Start(const std::shared_ptr<PipeConnectionSet>& set) {
    if (!set) return false;
    SendInitialLayout();
    SendClientSettings();
    if (audio_provider_) OpenSystemAudio();
    return set->Add(GetConnection());
}

void WebrtcInstance::Stop(const std::shared_ptr<PipeConnectionSet>& set) {
    StopCallbacks();
    if (set) set->Remove(GetConnection());
}

void WebrtcInstance::OpenSystemAudio() {
    auto service = std::make_shared<SysaudService>(
        audio_provider_, context_id_, std::bind_front(&WebrtcInstance::SendAudioData, this));
    if (!service->open()) return LUMORA_TRACE_ERROR("context %u: no system audio", context_id_);
    const std::scoped_lock lock(shared_lock_);
    audio_service_ = std::move(service);
}

// The pipe's callback goes first, because it calls into the audio service.
void WebrtcInstance::StopCallbacks() {
    DetachCallback();
    std::unique_lock lock(shared_lock_);
    const auto service = std::exchange(audio_service_, nullptr);
    lock.unlock();
    if (service) service->close();
}

WLAYState WebrtcInstance::WindowState() const {
    const std::scoped_lock lock(shared_lock_);
    return window_state_;
}

std::shared_ptr<SysaudService> WebrtcInstance::AudioService() const {
    const std::scoped_lock lock(shared_lock_);
    return audio_service_;
}

void WebrtcInstance::SendInitialLayout() {
    const std::scoped_lock lock(layout_lock_);
    const WLAYState state = WindowState();
    SendOp(op::seamless_mode, op::make_seamless_mode(state));
    SendOp(op::window_position, op::make_window_position(state));
    SendOp(op::window_scale, op::make_window_scale(state));
    SendOp(op::monitor_layout, monitor_layout_);
}

void WebrtcInstance::WLAYUpdate(const WLAYState& state) {
    const std::scoped_lock layout_lock(layout_lock_);
    WLAYState old;
    {
        const std::scoped_lock lock(shared_lock_);
        old = std::exchange(window_state_, state);
    }
    const auto toggled = [&](std::uint32_t flag) { return old.Has(flag) != state.Has(flag); };

    // The start of seamless mode is announced with its first window, not here.
    if (toggled(WLAYState::kSeamless) && !state.Has(WLAYState::kSeamless)) {
        SendOp(op::seamless_mode, op::make_seamless_mode(state));
    }
    if (toggled(WLAYState::kHasPosition) || old.position != state.position ||
        old.viewport != state.viewport) {
        SendOp(op::window_position, op::make_window_position(state));
    }
    if (toggled(WLAYState::kHasScale) || old.scale_numerator != state.scale_numerator) {
        SendOp(op::window_scale, op::make_window_scale(state));
    }
}

void WebrtcInstance::WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout) {
    const std::scoped_lock lock(layout_lock_);
    if (SameMonitors(layout, monitor_layout_)) return;
    LUMORA_TRACE("%u monitors, before %u", layout.count, monitor_layout_.count);
    SendOp(op::monitor_layout, layout);
    monitor_layout_ = layout;
}

void WebrtcInstance::VdSeamlessWindowLifecycleUpdate(bool created) {
    LUMORA_TRACE("%s", created ? "created" : "destroyed");
    const std::scoped_lock lock(layout_lock_);
    if (created) SendOp(op::seamless_mode, op::make_seamless_mode(WindowState()));
}

void WebrtcInstance::VdSeamlessWindowPositionUpdate() {
    const std::uint32_t reserved = 0;
    SendAuxiliaryData(op::seamless_event, op::data_type::window_moved, &reserved, sizeof reserved);
}

bool WebrtcInstance::OnPipeMessageRead(std::span<const std::uint8_t> message) {
    LUMORA_TRACE("context %u: %zu bytes", context_id_, message.size());
    return HandleOpMessage(message);
}

void WebrtcInstance::OnPipeDisconnected() {
    LUMORA_TRACE("context %u", context_id_);
    manager_.SendGvcpStatusC2H(context_id_, gvcp::status::generic_error);
}
