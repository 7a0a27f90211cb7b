#include "driver/core/driver.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "driver/client/link.h"
#include "driver/client/tables.h"
#include "driver/core/instance_manager.h"
#include "driver/logging/contain.h"

namespace {

constexpr char kChannelName[] = "VURARAD";
constexpr char kSeamlessChannelName[] = "NRVSWX";

/// What the client puts in front of each packet.
constexpr std::uint32_t kFrameHeaderSize = 4;

constexpr std::uint32_t kMonitorCallbackKind = 1;

/// What a registration gives when the client's interface lacks the entry.
constexpr int kNoRegistrationEntry = -1;

/// Held only to copy or swap the singleton, its reference to the driver manager, or its channel.
nrvb::CriticalSection g_lock;

/// While open, the driver is also held by its manager. So this global's destructor never closes
/// it, which would join threads under the loader's lock.
std::shared_ptr<LumoraDriver> g_driver;

template <class Data>
Data& DataOf(const client::SetRecord& set) {
    if (set.size != sizeof(Data)) throw ClientError(ClientStatus::kWrongDataSize);
    RequireNonNull(set.data);
    return *static_cast<Data*>(set.data);
}

template <class ReadEntry>
WLAYState::Pair ReadLayoutPair() {
    WLAYState::Pair pair;
    ReadEntry::Call(client::LayoutTable(), 0, &pair.x, &pair.y);
    return pair;
}

}  // namespace

std::shared_ptr<LumoraDriver> LumoraDriver::GetInstance() {
    const std::scoped_lock lock(g_lock);
    if (!g_driver) g_driver = std::make_shared<LumoraDriver>();
    return g_driver;
}

void LumoraDriver::ReleaseInstance() {
    const std::scoped_lock lock(g_lock);
    g_driver.reset();
}

std::shared_ptr<LumoraDriverManager> LumoraDriver::Manager() const {
    const std::scoped_lock lock(g_lock);
    return manager_;
}

std::shared_ptr<IWebrtcInstanceManager> LumoraDriver::InstanceManager() const {
    const auto manager = Manager();
    return manager ? manager->GetInstanceManager() : nullptr;
}

ClientStatus LumoraDriver::HandleDriverOpen(client::DriverRecord* driver, client::OpenRecord* open,
                                            std::uint16_t* size) {
    RequireNonNull(driver, open, size);
    trace::start();

    ClientStatus status = ClientStatus::kSuccess;
    try {
        engine_handle_ = open->engine_handle;
        InitVirtualChannel(*driver, *open, *size);
        CreateManagers();
        RegisterLayoutCallbacks();
    } catch (...) {
        status = StatusOfCaughtException("LumoraDriver::HandleDriverOpen");
    }
    LUMORA_TRACE("status %u", static_cast<unsigned>(status));
    if (status != ClientStatus::kSuccess) HandleDriverClose();
    return status;
}

void LumoraDriver::InitVirtualChannel(client::DriverRecord& driver, client::OpenRecord& open,
                                      std::uint16_t& size) {
    driver = {.channel_procedures = open.channel_procedures};
    size = sizeof open;
    open.channel_mask = 0;

    client::OpenChannelQuery query{kChannelName};
    ThrowIfFailed(client::Request(&driver, query));
    open.channel_mask = 1U << (query.channel % 32);
    driver.unused = 0;

    client::WriteHookRecord hook{
        .channel = query.channel, .driver = &driver, .on_data = OnDataArrival};
    ThrowIfFailed(client::Request(&driver, hook));
    hook.channel = query.channel;
    hook.driver = &driver;
    max_write_size_ = static_cast<std::uint16_t>(hook.max_write_size - 1);
    const std::scoped_lock lock(g_lock);
    channel_ = hook;
}

client::WriteHookRecord LumoraDriver::Channel() const {
    const std::scoped_lock lock(g_lock);
    return channel_;
}

void LumoraDriver::CreateManagers() {
    auto manager = std::make_shared<LumoraDriverManager>(shared_from_this());
    manager->InitHandlers(std::make_shared<LumoraInstanceManager>(manager));
    const std::scoped_lock lock(g_lock);
    manager_ = std::move(manager);
}

// Only what the client accepted is undone at the close, through the interface that accepted it.
void LumoraDriver::RegisterLayoutCallbacks() {
    namespace layout = client::layout;
    const void* const table = client::LayoutTable();
    if (!table) return;
    std::uint32_t window = 0;
    if (const int error = layout::RegisterWindowCallback::Call(table, kNoRegistrationEntry,
                                                               OnWindowLayout, this, &window)) {
        LUMORA_TRACE_ERROR("no window-layout callback: %d", error);
    } else {
        window_registration_ = {table, window};
    }
    std::uint32_t monitor = 0;
    if (const int error = layout::RegisterMonitorCallback::Call(
            table, kNoRegistrationEntry, OnMonitorLayout, this, &monitor, kMonitorCallbackKind)) {
        LUMORA_TRACE_ERROR("no monitor-layout callback: %d", error);
    } else {
        monitor_registration_ = {table, monitor};
    }
}

ClientStatus LumoraDriver::HandleDriverClose() {
    const auto monitor = std::exchange(monitor_registration_, {});
    client::layout::UnregisterMonitorCallback::Call(monitor.layout, 0, monitor.handle,
                                                    kMonitorCallbackKind);
    const auto window = std::exchange(window_registration_, {});
    client::layout::UnregisterWindowCallback::Call(window.layout, 0, window.handle);

    std::unique_lock lock(g_lock);
    const auto manager = std::exchange(manager_, nullptr);
    lock.unlock();
    if (manager) manager->ReleaseHandlers();
    last_window_flags_ = 0;  // The next channel has to register for seamless events anew.

    LUMORA_TRACE("closed");
    trace::stop();
    return ClientStatus::kSuccess;
}

ClientStatus LumoraDriver::HandleDriverPoll() {
    const auto manager = Manager();
    return manager ? manager->DriverPoll() : ClientStatus::kIdle;
}

ClientStatus LumoraDriver::HandleDriverInfo(const client::DriverRecord* driver,
                                            client::InformationRecord* information,
                                            std::uint16_t* size) const {
    using Block = client::DriverInformation;
    RequireNonNull(driver, information, size);
    *size = sizeof *information;
    if (std::exchange(information->size, std::uint16_t{sizeof(Block)}) < sizeof(Block)) {
        return ClientStatus::kBufferTooSmall;
    }
    RequireNonNull(information->buffer);

    auto& block = *static_cast<Block*>(information->buffer);
    block.size = sizeof block;
    block.module_class = 3;
    block.lowest_version = 1;
    block.highest_version = 1;
    block.channel_mask = driver->channel_mask;
    block.cleared_40[0] = block.cleared_40[1] = 0;
    block.max_write_size = max_write_size_;
    block.cleared_50 = 0;
    return ClientStatus::kSuccess;
}

ClientStatus LumoraDriver::HandleDriverGetLastError(const client::DriverRecord* driver,
                                                    void* buffer) const {
    RequireNonNull(driver, buffer);
    auto& block = *static_cast<client::LastErrorBlock*>(buffer);
    block.code = driver->last_error;
    block.text[0] = '\0';
    return ClientStatus::kSuccess;
}

ClientStatus LumoraDriver::HandleDriverQueryInformation(const client::DriverRecord* driver,
                                                        const client::QueryRecord* query,
                                                        std::uint16_t* size) const {
    RequireNonNull(driver, query, size);
    *size = sizeof *query;
    return query->query_class == client::QueryClass::kPresence ? ClientStatus::kSuccess
                                                               : ClientStatus::kInvalidParameter;
}

ClientStatus LumoraDriver::HandleDriverSetInformation(const client::DriverRecord* driver,
                                                      const client::SetRecord* set,
                                                      std::uint16_t* size) {
    RequireNonNull(driver, set, size);
    const auto instances = InstanceManager();
    switch (set->set_class) {
    case client::SetClass::kExchangeSecret:
        ExchangeSecret(DataOf<client::SecretExchange>(*set));
        break;
    case client::SetClass::kSeamlessWindowLifecycle: {
        const bool created = DataOf<std::uint32_t>(*set) != 0;
        if (instances) instances->VdSeamlessWindowLifecycleUpdate(created);
        break;
    }
    case client::SetClass::kSeamlessWindowChange: {
        const auto& change = DataOf<client::SeamlessWindowChange>(*set);
        LUMORA_TRACE("change %u: %#x, %#x", change.kind, change.values[0], change.values[1]);
        if (instances && change.kind == client::SeamlessWindowChange::kMoved) {
            instances->VdSeamlessWindowPositionUpdate();
        }
        break;
    }
    }
    *size = sizeof *set;
    return ClientStatus::kSuccess;
}

void LumoraDriver::ExchangeSecret(client::SecretExchange& exchange) const {
    std::string primary;
    std::string secondary;
    const auto instances = InstanceManager();
    if (!instances || !instances->GetSecrets(exchange.process_id, &primary, &secondary)) {
        throw ClientError(ClientStatus::kFailure);
    }
    const std::string_view shown(exchange.primary.begin(), std::ranges::find(exchange.primary, 0));
    exchange.matched = shown == primary;
    if (!exchange.matched) return;
    if (secondary.size() >= exchange.secondary.size()) throw ClientError(ClientStatus::kFailure);
    std::memcpy(exchange.secondary.data(), secondary.c_str(), secondary.size() + 1);
}

ClientStatus LumoraDriver::WriteBytesLegacyMode(std::span<const std::uint8_t> packet) const {
    const auto length = static_cast<std::uint16_t>(packet.size());
    const client::WriteHookRecord channel = Channel();
    if (channel.reserve(channel.context, length + kFrameHeaderSize) != ClientStatus::kSuccess) {
        return ClientStatus::kWriteFailed;
    }
    ClientStatus status = channel.header(channel.context, channel.channel, length);
    if (status == ClientStatus::kSuccess) {
        status = channel.append(channel.context, packet.data(), length);
    }
    return status == ClientStatus::kSuccess ? channel.flush(channel.context) : status;
}

std::uint16_t LumoraDriver::GetVirtualChannelNumber(std::string_view name) const {
    client::ChannelNumberQuery query;
    name.copy(query.name.data(), query.name.size() - 1);
    const ClientStatus status = client::Request(Channel().driver, query);
    if (status == ClientStatus::kSuccess) return query.channel;
    LUMORA_TRACE_ERROR("%s: status %u", query.name.data(), static_cast<unsigned>(status));
    return 0;
}

std::uint32_t LumoraDriver::GetZNPWindow() const {
    client::WindowQuery query;
    return client::Request(Channel().driver, query) == ClientStatus::kSuccess ? query.window : 0;
}

void LumoraDriver::RegisterForSeamlessWindowEvents() const {
    client::SeamlessRegistration registration{
        .seamless_channel = GetVirtualChannelNumber(kSeamlessChannelName),
        .own_channel = Channel().channel};
    if (registration.seamless_channel == 0) return;
    if (const int error = client::engine::SetInformation::Call(
            client::EngineTable(), 0, engine_handle_, client::SeamlessRegistration::kClass,
            &registration, sizeof registration)) {
        LUMORA_TRACE_ERROR("refused: %d", error);
    }
}

void LumoraDriver::HandleZNPDataArrival(std::uint16_t channel,
                                        std::span<const std::uint8_t> block) const {
    const auto manager = Manager();
    if (!manager) return;
    if (const std::uint16_t own = Channel().channel; channel != own) {
        return LUMORA_TRACE_ERROR("data for channel %u reached %u", channel, own);
    }
    manager->ZNPPacketReceive(block);
}

void LumoraDriver::HandleWindowLayout(std::uint32_t flags) {
    const WLAYState state{
        .flags = flags,
        .position = ReadLayoutPair<client::layout::ReadPosition>(),
        .viewport = ReadLayoutPair<client::layout::ReadViewport>(),
        .scale_numerator = ReadLayoutPair<client::layout::ReadScaleNumerator>(),
        .scale_denominator = ReadLayoutPair<client::layout::ReadScaleDenominator>(),
    };
    if (((last_window_flags_.exchange(flags) ^ flags) & WLAYState::kSeamless) != 0) {
        RegisterForSeamlessWindowEvents();
    }
    if (const auto manager = Manager()) manager->WLAYUpdate(state);
}

void LumoraDriver::HandleMonitorLayout(const client::MonitorLayout& source) const {
    WLAYMonitorLayout layout;
    layout.count = std::min(source.count, WLAYMonitorLayout::kMaxMonitors);
    std::memcpy(layout.words, source.words, sizeof layout.words);
    const auto* entries = reinterpret_cast<const client::MonitorLayout::Entry*>(&source + 1);
    for (std::uint32_t i = 0; i < layout.count; ++i) layout.monitors[i] = entries[i].monitor;
    if (const auto manager = Manager()) manager->WLAYMonitorLayoutUpdate(layout);
}

ClientStatus LumoraDriver::OnDataArrival(void*, std::uint16_t channel, const std::uint8_t* data,
                                         std::uint16_t length) noexcept {
    if (data) Contain([&] { GetInstance()->HandleZNPDataArrival(channel, {data, length}); });
    return ClientStatus::kSuccess;
}

void LumoraDriver::OnWindowLayout(std::uint32_t flags, void*) noexcept {
    Contain([&] { GetInstance()->HandleWindowLayout(flags); });
}

void LumoraDriver::OnMonitorLayout(const client::MonitorLayout* layout, void*) noexcept {
    if (layout) Contain([&] { GetInstance()->HandleMonitorLayout(*layout); });
}
