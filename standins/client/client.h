#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "driver/win32/library.h"
#include "tests/support/bytes.h"

namespace standin {

using test::Bytes;
using ByteView = std::span<const std::uint8_t>;

/// A small remote-display client. It loads lumora.dll and reaches it through `Load` alone. It keeps
/// its records as plain words, so that it shares no layout, and no mistake, with the driver.
/// There is one at a time.
class Client {
public:
    enum class Procedure { kLoad, kUnload, kOpen, kClose, kInfo, kPoll, kQuery, kSet };
    enum class WriteStep { kReserve, kHeader, kAppend, kFlush };
    enum class Registration { kWindow, kMonitor };
    /// What the open record gives: the channel procedures, their record without a table, or none.
    enum class ChannelProcedures { kGiven, kNoTable, kNone };

    static constexpr std::uint16_t kChannel = 5;
    static constexpr std::uint16_t kSeamlessChannel = 9;
    static constexpr std::uint32_t kEngineHandle = 0xe9;
    static constexpr std::uint32_t kMainWindow = 0x1234;
    static constexpr std::uint16_t kMaxWriteSize = 5000;

    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The driver's procedures. Each gives its status.
    std::uint32_t Call(Procedure procedure, void* driver, void* record, std::uint16_t* size) const {
        return procedures_[static_cast<int>(procedure)](driver, record, size);
    }
    std::uint32_t Call(Procedure procedure, void* record = nullptr) {
        return Call(procedure, driver_record.data(), record, &last_size);
    }
    /// Hands the driver the client's lookup record, or none.
    std::uint32_t Load(bool with_lookup = true);
    std::uint32_t Open();
    std::uint32_t Close() { return Call(Procedure::kClose); }
    std::uint32_t Poll() { return Call(Procedure::kPoll); }
    std::uint32_t Set(std::uint32_t set_class, void* data, std::uint32_t size);

    /// One data block from the host.
    void Deliver(ByteView block, std::uint16_t channel = kChannel) const;
    /// A careless client's block: a length, but no data.
    void DeliverNoData(std::uint16_t length) const;
    /// A careless client's monitor change: no layout.
    void ChangeMonitorsWithoutLayout() const;

    /// `pairs`: position, viewport, scale numerators, scale denominators.
    void ChangeWindowLayout(std::uint32_t flags, const std::array<std::uint32_t, 8>& pairs);

    /// One byte of a monitor's entry, given another value.
    struct MonitorByte {
        std::uint32_t monitor;
        std::uint32_t offset;  ///< In the 70 bytes that the driver carries.
        std::uint8_t value;
    };

    /// Every byte of monitor i is i + 1, but for the one that `changed` names. The layout ends
    /// where readable memory does.
    void ChangeMonitors(std::uint32_t count, const std::array<std::uint32_t, 4>& words,
                        std::optional<MonitorByte> changed = {}) const;

    /// Whether a layout callback is registered with one window-and-monitor interface, or any.
    bool HasCallbacks(int layout) const;
    bool HasCallbacks() const { return HasCallbacks(0) || HasCallbacks(1); }

    // What the client offers; set before the open.
    bool has_module_tables = true;
    ChannelProcedures channel_procedures = ChannelProcedures::kGiven;
    bool ends_settings = true;  ///< Otherwise it copies each as strncpy does: a long one unended.
    int layout_interface = 0;   ///< Which of two window-and-monitor interfaces the lookup gives.
    std::set<Registration> refused_registrations;
    std::map<std::uint32_t, std::uint32_t> refused_requests;  ///< Class to status.
    std::map<std::string, std::string> settings;              ///< By "Section/Key".
    std::optional<std::wstring> host_agent = L"desktop-1";
    std::map<std::uint32_t, std::array<std::uint32_t, 2>> windows;  ///< Remote to {0, local}.
    bool has_table_entries = true;     ///< Otherwise the tables that it gives hold no procedure.
    bool lookup_has_procedure = true;  ///< Whether the lookup record that `Load` gives has one.
    bool clears_write_hook = false;    ///< Whether its answer clears the driver's part of the hook.
    /// Class to status: a query that it answers in full and fails all the same.
    std::map<std::uint32_t, std::uint32_t> failed_answers;

    std::function<void(const std::string& setting)> on_setting_read;  ///< Given "Section/Key".

    /// Decides whether a step of a channel write fails. A write that fails leaves no trace.
    std::function<bool(WriteStep)> refuses_write;
    std::function<void(ByteView packet)> on_packet;
    std::function<void(std::uint32_t remote_window)> on_window_lookup;  ///< On the caller's thread.

    // What the driver has left or done.
    std::array<std::uint32_t, 10> link_record{};
    std::array<std::uint32_t, 4> driver_record{};
    std::uint16_t last_size = 0;
    std::vector<std::string> looked_up;
    std::vector<std::string> journal;  ///< Its calls that no other field shows.

private:
    friend struct ClientProcedures;

    using DriverProcedure = std::uint32_t (*)(void*, void*, std::uint16_t*);

    struct Callback {
        void (*function)(std::uint32_t argument, void* context) = nullptr;
        void* context = nullptr;
    };

    /// What the last lookup of each module gave: the number of its interface, or none. Whatever
    /// else the driver kept from an earlier lookup, the client may have freed.
    std::map<std::string, int> supplied_;

    const Callback& Registered(Registration registration) const;

    win32::library driver_;
    std::uint32_t (*load_)(void* link) = nullptr;
    const DriverProcedure* procedures_ = nullptr;
    std::array<std::uint32_t, 4> channel_procedures_{};
    std::uint32_t (*data_hook_)(void*, std::uint16_t, const std::uint8_t*, std::uint16_t) = nullptr;
    std::array<std::array<Callback, 2>, 2> callbacks_{};  ///< By interface, then registration.
    std::array<std::uint32_t, 8> layout_pairs_{};

    std::uint32_t write_context_ = 0;  ///< A new one at each open.
    std::uint32_t reserved_by_ = 0;    ///< The write context that reserved the frame.
    std::size_t reserved_ = 0;
    Bytes frame_;
};

}  // namespace standin
