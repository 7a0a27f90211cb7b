#include "standins/client/client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "standins/client/site.h"
#include "tests/support/readable_end.h"

namespace standin {
namespace {

constexpr std::uint32_t kRefused = 77;
constexpr std::uint32_t kChannelContext = 0xc0;
constexpr std::uint32_t kFirstWriteContext = 0xc1;
constexpr int kNoInterface = -1;

Client* g_client = nullptr;

template <class Pointer>
std::uint32_t Word(Pointer pointer) {
    return reinterpret_cast<std::uint32_t>(pointer);
}

/// An exception would end in the driver's own catch-all, and the mistake with it.
void Expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "the driver broke the client's rules: %s\n", what);
    ExitProcess(3);
}

}  // namespace

/// What the driver calls.
struct ClientProcedures {
    using WriteStep = Client::WriteStep;
    using Registration = Client::Registration;

    /// A table that the lookup no longer gives may have been freed.
    static void Live(const char* module, int layout = 0) {
        const auto found = g_client->supplied_.find(module);
        Expect(found != g_client->supplied_.end() && found->second == layout,
               "a call into a table that the client took back");
    }

    static std::uint32_t RegistrationHandle(int layout, Registration registration) {
        return 0xa1 + 0x10 * layout + static_cast<std::uint32_t>(registration);
    }

    static std::uint32_t Request(std::uint32_t context, std::uint32_t* request,
                                 const std::uint16_t* size, bool is_query) {
        Expect(context == kChannelContext && *size == 12, "channel request");
        const std::uint32_t request_class = request[0];
        auto* buffer = reinterpret_cast<std::uint32_t*>(request[1]);
        if (const auto refusal = g_client->refused_requests.find(request_class);
            refusal != g_client->refused_requests.end()) {
            return refusal->second;
        }
        const auto is = [&](bool query, std::uint32_t wanted_class, std::uint32_t buffer_size) {
            return is_query == query && request_class == wanted_class && request[2] == buffer_size;
        };

        if (is(true, 33, 8)) {
            Expect(std::strcmp(reinterpret_cast<char*>(buffer[0]), "VURARAD") == 0, "channel name");
            buffer[1] = Client::kChannel;
        } else if (is(true, 59, 28)) {
            Expect(buffer[0] == 28 && buffer[1] == 1 && buffer[2] == 3, "channel-number query");
            if (std::memcmp(&buffer[3], "NRVSWX\0", 8) == 0) buffer[5] = Client::kSeamlessChannel;
        } else if (is(true, 0x51, 32)) {
            buffer[0] = Client::kMainWindow;
        } else {
            Expect(is(false, 10, 40), "unknown channel request");
            InstallWriteHook(buffer);
        }
        const auto failure = g_client->failed_answers.find(request_class);
        return failure != g_client->failed_answers.end() ? failure->second : 0;
    }

    static std::uint32_t Query(std::uint32_t context, std::uint32_t* request, std::uint16_t* size) {
        return Request(context, request, size, true);
    }

    static std::uint32_t Set(std::uint32_t context, std::uint32_t* request, std::uint16_t* size) {
        return Request(context, request, size, false);
    }

    static void InstallWriteHook(std::uint32_t* hook) {
        Expect(hook[0] == Client::kChannel && hook[1] == Word(&g_client->driver_record), "hook");
        g_client->data_hook_ = reinterpret_cast<decltype(g_client->data_hook_)>(hook[2]);
        if (g_client->clears_write_hook) std::fill_n(hook, 3, 0);
        auto& context = g_client->write_context_;
        context = context ? context + 1 : kFirstWriteContext;
        const std::uint32_t answer[] = {context,     Word(Reserve), Word(Append),
                                        Word(Flush), Word(Header),  Client::kMaxWriteSize};
        std::ranges::copy(answer, &hook[3]);
    }

    // A frame is written through the context that reserved it, which need not be the newest.
    static bool Refuses(std::uint32_t context, WriteStep step) {
        Expect(context == g_client->reserved_by_, "write context");
        return g_client->refuses_write && g_client->refuses_write(step);
    }

    static std::uint32_t Reserve(std::uint32_t context, std::uint32_t size) {
        Expect(context == g_client->write_context_, "write context of an earlier open");
        g_client->reserved_by_ = context;
        g_client->reserved_ = size;
        g_client->frame_.clear();
        return Refuses(context, WriteStep::kReserve) ? kRefused : 0;
    }

    static std::uint32_t Header(std::uint32_t context, std::uint16_t channel,
                                std::uint16_t length) {
        Expect(channel == Client::kChannel && length + 4U == g_client->reserved_, "frame header");
        g_client->frame_.resize(4);
        return Refuses(context, WriteStep::kHeader) ? kRefused : 0;
    }

    static std::uint32_t Append(std::uint32_t context, const std::uint8_t* data,
                                std::uint16_t length) {
        g_client->frame_.insert(g_client->frame_.end(), data, data + length);
        return Refuses(context, WriteStep::kAppend) ? kRefused : 0;
    }

    static std::uint32_t Flush(std::uint32_t context) {
        Expect(g_client->frame_.size() == g_client->reserved_, "frame size");
        if (Refuses(context, WriteStep::kFlush)) return kRefused;
        if (g_client->on_packet) g_client->on_packet(ByteView(g_client->frame_).subspan(4));
        return 0;
    }

    static void ChannelSdkCalled(const char* call, std::uint32_t engine) {
        Live("NRVENG");
        Expect(engine == Client::kEngineHandle, "engine handle");
        g_client->journal.emplace_back(call);
    }

    static int SetEngineInformation(std::uint32_t engine, std::uint32_t set_class,
                                    const std::uint32_t* data, std::uint32_t size) {
        Live("NRVENG");
        const std::uint32_t expected[] = {Client::kSeamlessChannel, 0x51, 2, Client::kChannel};
        Expect(engine == Client::kEngineHandle && set_class == 87 && size == sizeof expected &&
                   std::memcmp(data, expected, size) == 0,
               "seamless registration");
        g_client->journal.emplace_back("seamless registration");
        return 0;
    }

    static const char* Setting(const char* section, const char* key, const char* fallback) {
        Live("REDUZOVAR");
        const std::string setting = std::string(section) + "/" + key;
        if (g_client->on_setting_read) g_client->on_setting_read(setting);
        const auto found = g_client->settings.find(setting);
        return found == g_client->settings.end() ? fallback : found->second.c_str();
    }

    static int ReadString(const char* section, const char* key, const char* fallback, char* buffer,
                          std::uint32_t size) {
        const char* value = Setting(section, key, fallback);
        if (g_client->ends_settings) return std::snprintf(buffer, size, "%s", value);
        std::strncpy(buffer, value, size);
        return 0;
    }

    static int ReadInteger(const char* section, const char* key, int fallback) {
        const char* text = Setting(section, key, nullptr);
        return text ? std::strtol(text, nullptr, 10) : fallback;
    }

    static int QueryHostAgent(wchar_t* buffer, int capacity) {
        Live("REDUZOVAR");
        if (!g_client->host_agent) return -1;
        lstrcpynW(buffer, g_client->host_agent->c_str(), capacity);
        return 0;
    }

    template <int Layout, int Pair>
    static int ReadPair(std::uint32_t* x, std::uint32_t* y) {
        Live("NRVWLAY", Layout);
        *x = g_client->layout_pairs_[2 * Pair];
        *y = g_client->layout_pairs_[2 * Pair + 1];
        return 0;
    }

    template <int Layout, Registration Kind>
    static int Register(decltype(Client::Callback::function) function, void* context,
                        std::uint32_t* registration) {
        Live("NRVWLAY", Layout);
        if (g_client->refused_registrations.contains(Kind)) return kRefused;
        auto& slot = g_client->callbacks_[Layout][static_cast<int>(Kind)];
        Expect(!slot.function, "callback registered twice");
        slot = {function, context};
        *registration = RegistrationHandle(Layout, Kind);
        return 0;
    }

    template <int Layout, Registration Kind>
    static int Unregister(std::uint32_t registration) {
        Live("NRVWLAY", Layout);
        Expect(registration == RegistrationHandle(Layout, Kind), "unknown registration");
        g_client->callbacks_[Layout][static_cast<int>(Kind)] = {};
        return 0;
    }

    template <int Layout>
    static int FindWindowRecord(std::uint32_t remote, const void** record) {
        Live("NRVWLAY", Layout);
        if (g_client->on_window_lookup) g_client->on_window_lookup(remote);
        const auto found = g_client->windows.find(remote);
        if (found != g_client->windows.end()) *record = &found->second;
        return 0;
    }

    using Table = std::array<std::uint32_t, 64>;

    static Table MakeTable(std::initializer_list<std::pair<int, std::uint32_t>> entries) {
        Table table{};
        for (const auto& [index, procedure] : entries) table[index] = procedure;
        return table;
    }

    static const Table& ChannelTable() {
        static const Table table = MakeTable({{6, Word(Query)}, {7, Word(Set)}});
        return table;
    }

    template <int Layout>
    static Table LayoutTable() {
        using enum Client::Registration;
        return MakeTable({
            {6, Word(ReadPair<Layout, 0>)},
            {8, Word(ReadPair<Layout, 1>)},
            {16, Word(ReadPair<Layout, 2>)},
            {14, Word(ReadPair<Layout, 3>)},
            {35, Word(Register<Layout, kWindow>)},
            {36, Word(Unregister<Layout, kWindow>)},
            {41, Word(FindWindowRecord<Layout>)},
            {54, Word(Register<Layout, kMonitor>)},
            {55, Word(Unregister<Layout, kMonitor>)},
        });
    }

    static const Table* Find(std::string_view name, int layout) {
        static const std::map<std::string, Table> modules = {
            {"NRVENG", MakeTable({{0, Word(ChannelSdkCalled)}, {7, Word(SetEngineInformation)}})},
            {"REDUZOVAR",
             MakeTable(
                 {{2, Word(ReadString)}, {5, Word(ReadInteger)}, {16, Word(QueryHostAgent)}})},
        };
        static const std::array<Table, 2> layouts = {LayoutTable<0>(), LayoutTable<1>()};
        if (name == "NRVWLAY") return &layouts.at(layout);
        const auto found = modules.find(std::string(name));
        return found == modules.end() ? nullptr : &found->second;
    }

    // A lookup that finds nothing leaves `table` as it was.
    static int LookUp(const char* name, int, const Table** table) {
        g_client->looked_up.emplace_back(name);
        const int layout = name == std::string_view("NRVWLAY") ? g_client->layout_interface : 0;
        const Table* found = g_client->has_module_tables ? Find(name, layout) : nullptr;
        g_client->supplied_[name] = found ? layout : kNoInterface;
        if (!found) return 1;
        static const Table kNoEntries{};
        *table = g_client->has_table_entries ? found : &kNoEntries;
        return 0;
    }
};

Client::Client() : driver_(win32::library::load((BuildFolder() / "lumora.dll").c_str())) {
    load_ = driver_.find<decltype(load_)>("Load");
    if (!load_ || Load() != 0) throw std::runtime_error("cannot load lumora.dll");
    procedures_ = reinterpret_cast<const DriverProcedure*>(link_record[2]);
    g_client = this;
}

Client::~Client() {
    Close();
    Call(Procedure::kUnload, link_record.data());
    g_client = nullptr;
}

std::uint32_t Client::Load(bool with_lookup) {
    static const std::uint32_t lookup_record[] = {0, 0, Word(ClientProcedures::LookUp)};
    static const std::uint32_t record_without_lookup[3] = {};
    link_record[9] =
        with_lookup ? Word(lookup_has_procedure ? lookup_record : record_without_lookup) : 0;
    // Without a lookup, the client gives no table: those it gave before are gone.
    if (!with_lookup || !lookup_has_procedure) supplied_.clear();
    return load_(link_record.data());
}

bool Client::HasCallbacks(int layout) const {
    return std::ranges::any_of(callbacks_.at(layout), [](const Callback& callback) {
        return callback.function != nullptr;
    });
}

std::uint32_t Client::Open() {
    using enum ChannelProcedures;
    const bool has_table = channel_procedures == kGiven;
    channel_procedures_ = {0, 0, has_table ? Word(&ClientProcedures::ChannelTable()) : 0,
                           kChannelContext};
    const std::uint32_t given = channel_procedures == kNone ? 0 : Word(&channel_procedures_);
    std::uint32_t open_record[] = {0, given, 0xdead, 0, 0, kEngineHandle};
    return Call(Procedure::kOpen, open_record);
}

std::uint32_t Client::Set(std::uint32_t set_class, void* data, std::uint32_t size) {
    std::uint32_t record[] = {set_class, Word(data), size};
    return Call(Procedure::kSet, record);
}

void Client::Deliver(ByteView block, std::uint16_t channel) const {
    data_hook_(nullptr, channel, block.data(), static_cast<std::uint16_t>(block.size()));
}

const Client::Callback& Client::Registered(Registration registration) const {
    const Callback& callback = callbacks_.at(layout_interface)[static_cast<int>(registration)];
    if (!callback.function) throw std::logic_error("the driver registered no such callback");
    return callback;
}

void Client::ChangeWindowLayout(std::uint32_t flags, const std::array<std::uint32_t, 8>& pairs) {
    layout_pairs_ = pairs;
    const Callback& callback = Registered(Registration::kWindow);
    callback.function(flags, callback.context);
}

void Client::ChangeMonitors(std::uint32_t count, const std::array<std::uint32_t, 4>& words,
                            std::optional<MonitorByte> changed) const {
    constexpr std::size_t kEntrySize = 72;  // The client's entry: a monitor, then two unused bytes.
    std::vector<std::uint32_t> layout = {count, words[0], words[1], words[2], words[3]};
    for (std::uint32_t i = 0; i < count; ++i) layout.insert(layout.end(), 18, 0x01010101 * (i + 1));
    if (changed) {
        if (changed->monitor >= count || changed->offset >= 70) {
            throw std::logic_error("no such byte of a monitor");
        }
        auto* entries = reinterpret_cast<std::uint8_t*>(&layout[5]);
        entries[changed->monitor * kEntrySize + changed->offset] = changed->value;
    }
    const Callback& callback = Registered(Registration::kMonitor);

    // The layout ends where readable memory does, so that a driver that reads past it faults.
    const std::size_t size = layout.size() * sizeof layout[0];
    const test::ReadableEnd memory(size);
    std::memcpy(memory.data(), layout.data(), size);
    callback.function(Word(memory.data()), callback.context);
}

void Client::DeliverNoData(std::uint16_t length) const {
    data_hook_(nullptr, kChannel, nullptr, length);
}

void Client::ChangeMonitorsWithoutLayout() const {
    const Callback& callback = Registered(Registration::kMonitor);
    callback.function(0, callback.context);
}

}  // namespace standin
