#include "driver/core/instance_manager.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "driver/client/connection_file.h"
#include "driver/client/link.h"
#include "driver/client/tables.h"
#include "driver/engine/webrtc_instance.h"
#include "driver/logging/contain.h"
#include "driver/win32/lumora_util.h"
#include "driver/win32/process.h"
#include "driver/win32/registry_key.h"
#include "driver/win32/signer.h"
#include "plugin_deployment/instance/pd_instance.h"

namespace {

/// The status for an operation that answers false, or throws, when it fails.
template <class Operation>
gvcp::status StatusOf(Operation operation, const char* command = LUMORA_CALLER) {
    bool succeeded = false;
    Contain([&] { succeeded = operation(); }, command);
    return succeeded ? gvcp::status::success : gvcp::status::generic_error;
}

std::uint64_t MillisecondsSince1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

}  // namespace

LumoraInstanceManager::LumoraInstanceManager(std::shared_ptr<IWebrtcDriverManager> driver_manager)
    : driver_manager_(std::move(driver_manager)) {
    if (!pipe_thread_.Start()) LUMORA_TRACE_ERROR("no pipe thread: %lu", GetLastError());
    if (IsSystemAudioEnabled()) SystemAudioSetup();
}

// Each step ends the callers of what the next one frees. A listener thread that was already on
// its way into the provider when it detached has ended once the library is gone.
LumoraInstanceManager::~LumoraInstanceManager() {
    Shutdown();
    UnloadNrvAudioListener();
    audio_provider_.reset();
}

// The provider detaches before the engines stop: their audio services' last disconnect would free
// the sinks at once, while a listener thread may still hold one until the library is unloaded.
void LumoraInstanceManager::Shutdown() noexcept {
    pipe_thread_.Stop(/*wait=*/true);
    notice_.reset();
    if (audio_provider_) audio_provider_->Detach();

    std::unique_lock lock(state_lock_);
    shut_down_ = true;
    const auto instances = std::move(instances_);
    instances_.clear();
    lock.unlock();
    for (const auto& [context_id, instance] : instances) instance->Stop(connections_);
}

gvcp::status LumoraInstanceManager::create_context(std::uint16_t context_id, std::uint16_t type) {
    LUMORA_TRACE("context %u of type %u", context_id, type);
    return StatusOf([&] {
        return (type == kMediaEngineContext && CreateNewInstance(context_id)) ||
               (type == kPluginDeploymentContext && CreatePdInstance(context_id));
    });
}

gvcp::status LumoraInstanceManager::destroy_context(std::uint16_t context_id) {
    LUMORA_TRACE("context %u", context_id);
    return StatusOf([&] {
        MarkCreationsDestroyed(context_id);
        return DestroyInstance(context_id);
    });
}

gvcp::status LumoraInstanceManager::context_data(std::uint16_t context_id,
                                                 std::span<const std::uint8_t> data) {
    return StatusOf([&] { return SendDataToInstance(context_id, data); });
}

// A destroy from the host that overtakes the create while the engine starts, before or after the
// instance is in the map, leaves the context created and destroyed, as the host asked.
bool LumoraInstanceManager::CreateNewInstance(std::uint16_t context_id) {
    CreationScope creation(*this, context_id);
    CreateWebrtcInstanceDefaultLevel launcher;
    const Instance instance =
        WebrtcInstance::Create(*this, context_id, launcher, audio_provider_.get());
    if (!instance) {
        // Under the lock, so that no destroy falls between: once the host has destroyed the
        // context, a later create may own its id.
        const std::scoped_lock lock(state_lock_);
        if (!creation.MarkedDestroyed()) {
            SendGvcpStatusC2H(context_id, gvcp::status::generic_error);
        }
        return false;
    }
    // Only while the host has not destroyed the context: a later create may own the entry since.
    if (const Instance replaced = TakeReplaced(creation, context_id)) {
        replaced->Stop(connections_);
    }
    {
        // In one step, so that no change of layout falls between the saved one and the fan-out.
        const std::scoped_lock lock(state_lock_);
        if (creation.Destroyed()) return true;
        if (shut_down_) return false;
        instance->WLAYUpdate(saved_state_);
        instance->WLAYMonitorLayoutUpdate(saved_layout_);
        instances_.emplace(context_id, instance);
    }
    if (gvcp::failed(StatusOf([&] { return instance->Start(connections_); }))) {
        LUMORA_TRACE_ERROR("context %u did not start", context_id);
        // Not by its id: the host may have destroyed the context and created it again meanwhile.
        Unmap(context_id, instance);
        instance->Stop(connections_);
        return false;
    }
    // A destroy or a shutdown that took the instance out of the map while it started has stopped
    // it too early: its pipe has joined the set since then.
    if (IsMapped(context_id, instance)) return true;
    LUMORA_TRACE_ERROR("context %u was destroyed while it started", context_id);
    instance->Stop(connections_);
    return true;
}

bool LumoraInstanceManager::CreatePdInstance(std::uint16_t context_id) {
    CreationScope creation(*this, context_id);
    const Instance instance = PdInstance::Create(*this, context_id);
    {
        const std::scoped_lock lock(state_lock_);
        if (creation.Destroyed()) return true;
        if (shut_down_) return false;
        instances_.try_emplace(context_id, instance);
    }
    instance->Start(nullptr);
    return true;
}

LumoraInstanceManager::Instance LumoraInstanceManager::TakeReplaced(const CreationScope& creation,
                                                                    std::uint16_t context_id) {
    const std::scoped_lock lock(state_lock_);
    if (creation.MarkedDestroyed()) return nullptr;
    auto entry = instances_.extract(context_id);
    return entry ? std::move(entry.mapped()) : nullptr;
}

bool LumoraInstanceManager::DestroyInstance(std::uint16_t context_id) {
    std::unique_lock lock(state_lock_);
    const auto entry = instances_.extract(context_id);
    lock.unlock();
    if (entry) entry.mapped()->Stop(connections_);
    return true;
}

// An instance that is still being made is not in the map yet.
void LumoraInstanceManager::MarkCreationsDestroyed(std::uint16_t context_id) {
    const std::scoped_lock lock(state_lock_);
    for (Creation& creation : creations_) creation.destroyed |= creation.context_id == context_id;
}

LumoraInstanceManager::CreationScope::CreationScope(LumoraInstanceManager& manager,
                                                    std::uint16_t context_id)
    : manager_(manager) {
    std::list<Creation> own{{context_id}};  // Allocated before the lock is taken.
    entry_ = own.begin();
    const std::scoped_lock lock(manager_.state_lock_);
    manager_.creations_.splice(manager_.creations_.end(), own);
}

LumoraInstanceManager::CreationScope::~CreationScope() {
    if (!listed_) return;
    const std::scoped_lock lock(manager_.state_lock_);
    manager_.creations_.erase(entry_);
}

bool LumoraInstanceManager::CreationScope::MarkedDestroyed() const {
    return entry_->destroyed;
}

bool LumoraInstanceManager::CreationScope::Destroyed() {
    const bool destroyed = entry_->destroyed;
    manager_.creations_.erase(entry_);
    listed_ = false;
    return destroyed;
}

bool LumoraInstanceManager::SendDataToInstance(std::uint16_t context_id,
                                               std::span<const std::uint8_t> data) {
    const Instance instance = FindInstance(context_id);
    if (!instance) LUMORA_TRACE_ERROR("no context %u", context_id);
    return instance && instance->SendData(data);
}

bool LumoraInstanceManager::IsMapped(std::uint16_t context_id, const Instance& instance) {
    const std::scoped_lock lock(state_lock_);
    const auto found = instances_.find(context_id);
    return found != instances_.end() && found->second == instance;
}

void LumoraInstanceManager::Unmap(std::uint16_t context_id, const Instance& instance) {
    const std::scoped_lock lock(state_lock_);
    const auto found = instances_.find(context_id);
    if (found != instances_.end() && found->second == instance) instances_.erase(found);
}

LumoraInstanceManager::Instance LumoraInstanceManager::FindInstance(std::uint16_t context_id) {
    const std::scoped_lock lock(state_lock_);
    const auto found = instances_.find(context_id);
    return found == instances_.end() ? nullptr : found->second;
}

std::vector<LumoraInstanceManager::Instance> LumoraInstanceManager::AllInstances() {
    std::vector<Instance> all;
    const std::scoped_lock lock(state_lock_);
    all.reserve(instances_.size());
    for (const auto& [context_id, instance] : instances_) all.push_back(instance);
    return all;
}

void LumoraInstanceManager::WLAYUpdate(const WLAYState& state) {
    {
        const std::scoped_lock lock(state_lock_);
        saved_state_ = state;
    }
    for (const Instance& instance : AllInstances()) instance->WLAYUpdate(state);
}

void LumoraInstanceManager::WLAYMonitorLayoutUpdate(const WLAYMonitorLayout& layout) {
    {
        const std::scoped_lock lock(state_lock_);
        saved_layout_ = layout;
    }
    for (const Instance& instance : AllInstances()) instance->WLAYMonitorLayoutUpdate(layout);
}

void LumoraInstanceManager::VdSeamlessWindowLifecycleUpdate(bool created) {
    LUMORA_TRACE("%s", created ? "created" : "destroyed");
    for (const Instance& instance : AllInstances()) {
        instance->VdSeamlessWindowLifecycleUpdate(created);
    }
}

void LumoraInstanceManager::VdSeamlessWindowPositionUpdate() {
    for (const Instance& instance : AllInstances()) instance->VdSeamlessWindowPositionUpdate();
}

void LumoraInstanceManager::SendGvcpStatusC2H(std::uint16_t context_id, gvcp::status status) {
    const auto channel = driver_manager_->GetChannelManager();
    if (channel) channel->OnGvcpStatusC2H(context_id, status);
}

bool LumoraInstanceManager::SendGvcpDataC2H(std::uint16_t context_id,
                                            std::span<const std::uint8_t> data) {
    return SendDataToDriver(context_id, data);
}

bool LumoraInstanceManager::SendDataToDriver(std::uint16_t context_id,
                                             std::span<const std::uint8_t> data) {
    const auto channel = driver_manager_->GetChannelManager();
    return channel && channel->OnOutgoingData(context_id, data);
}

bool LumoraInstanceManager::GetSecrets(std::uint32_t process_id, std::string* primary,
                                       std::string* secondary) {
    for (const Instance& instance : AllInstances()) {
        if (instance->GetProcessId() != process_id) continue;
        *primary = instance->GetPrimarySecret();
        *secondary = instance->GetSecondarySecret();
        if (!primary->empty() && !secondary->empty()) return true;
        break;
    }
    LUMORA_TRACE_ERROR("none for process %u", process_id);
    return false;
}

std::optional<std::uint32_t> LumoraInstanceManager::GetMappedWindow(
    std::optional<std::uint32_t> remote_window) {
    if (!remote_window) return driver_manager_->GetZNPWindow();

    const client::WindowRecord* record = nullptr;
    client::layout::FindWindowRecord::Call(client::LayoutTable(), 0, *remote_window, &record);
    if (record) return record->local_window;
    LUMORA_TRACE_ERROR("the client does not know window %#x", *remote_window);
    return std::nullopt;
}

// Only a value that reads as 0, of whatever type, turns it off.
bool LumoraInstanceManager::IsSystemAudioEnabled() {
    const auto key = win32::open_registry_key(HKEY_CURRENT_USER,
                                              R"(SOFTWARE\Norvan\MAVMediaStream)", KEY_QUERY_VALUE);
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status = key ? RegQueryValueExA(key.get(), "EnableSystemAudio", nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(&value), &size)
                               : ERROR_FILE_NOT_FOUND;
    const bool enabled = status != ERROR_SUCCESS || value != 0;
    LUMORA_TRACE("%s (status %ld)", enabled ? "enabled" : "disabled", status);
    return enabled;
}

void LumoraInstanceManager::SystemAudioSetup() {
    if (!LoadNrvAudioListener()) return LUMORA_TRACE_ERROR("no listener, so no system audio");
    sysaud_library_ = win32::library::load_sibling(SysaudService::kLibrary);
    audio_provider_ = std::make_unique<DiduvAudioProvider>(
        get_controller_(), std::make_unique<DiduvRemoteAudioSinkFactory>());
}

bool LumoraInstanceManager::LoadNrvAudioListener() {
    if (get_controller_) return true;
    // Held until it is loaded, so that the file checked is the file loaded.
    const auto checked =
        win32::checked_file::open(win32::sibling_path(L"NrvAudioListener.dll"), kRequiredSigner);
    if (!checked) {
        LUMORA_TRACE_ERROR("missing or not trusted");
        return false;
    }
    auto library = win32::library::load_sibling(checked.path().c_str());
    get_controller_ = library.find<decltype(get_controller_)>("GetRemoteAudioSourcesController");
    if (!get_controller_) {
        LUMORA_TRACE_ERROR("cannot load it or find its export: %lu", GetLastError());
        return false;
    }
    listener_library_ = std::move(library);
    return true;
}

void LumoraInstanceManager::UnloadNrvAudioListener() {
    LUMORA_TRACE("%s", listener_library_ ? "unloading" : "not loaded");
    get_controller_ = nullptr;
    listener_library_.reset();
}

void LumoraInstanceManager::NotifySRRecording() {
    constexpr std::int64_t kIntervalMs = 24LL * 60 * 60 * 1000;

    if (host_agent_.empty()) host_agent_ = GetKorvidIdentifier();
    if (last_notice_time_ == 0) LumoraUtil::GetSrNotificationTime(host_agent_, &last_notice_time_);

    const std::uint64_t now = MillisecondsSince1970();
    const auto elapsed = static_cast<std::int64_t>(now - last_notice_time_);
    LUMORA_TRACE("last at %llu, now %llu: %lld ms of %lld", last_notice_time_, now, elapsed,
                 kIntervalMs);
    if (elapsed < kIntervalMs) return;

    if (LumoraUtil::SetSrNotificationTime(host_agent_, &now)) last_notice_time_ = now;
    if (!notice_) notice_.emplace();
    notice_->ShowNotification();
}

std::string LumoraInstanceManager::GetKorvidIdentifier() {
    const auto reported = read_host_agent_identifier();
    std::string identifier = reported ? LumoraUtil::WideToUtf8(*reported) : "UnknownDesktop";
    LUMORA_TRACE("%s", identifier.c_str());
    return identifier;
}
