#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "driver/client/client_error.h"
#include "driver/instance/layout.h"

/// The records that the client and the driver exchange. The client fixes their layouts, and all
/// procedures use the C calling convention.
namespace client {

using Unused = std::uint32_t;

// What the client passes to the entry points.

struct LibraryLookup {
    Unused unused[2];
    int (*lookup)(const char* module_name, int reserved, void** table);
};
static_assert(offsetof(LibraryLookup, lookup) == 8);

struct LinkRecord {
    Unused unused_0;
    std::uint16_t procedure_count;
    const void* procedures;
    void* data_block;
    Unused unused_16[5];
    const LibraryLookup* libraries;
};
static_assert(offsetof(LinkRecord, procedure_count) == 4 && offsetof(LinkRecord, procedures) == 8 &&
              offsetof(LinkRecord, data_block) == 12 && offsetof(LinkRecord, libraries) == 36);

enum class ChannelProcedure : std::uint16_t { kQueryInformation = 6, kSetInformation = 7 };

struct ChannelProcedures {
    using Procedure = ClientStatus (*)(void* context, void* request, std::uint16_t* size);

    Unused unused[2];
    const Procedure* table;
    void* context;
};
static_assert(offsetof(ChannelProcedures, table) == 8 &&
              offsetof(ChannelProcedures, context) == 12);

struct DriverRecord {
    std::uint32_t channel_mask = 0;
    const ChannelProcedures* channel_procedures = nullptr;
    std::uint32_t last_error = 0;
    Unused unused = 0;
};
static_assert(sizeof(DriverRecord) == 16 && offsetof(DriverRecord, last_error) == 8);

struct OpenRecord {
    Unused unused_0;
    const ChannelProcedures* channel_procedures;
    std::uint32_t channel_mask;
    Unused unused_12[2];
    std::uint32_t engine_handle;
};
static_assert(sizeof(OpenRecord) == 24 && offsetof(OpenRecord, channel_mask) == 8 &&
              offsetof(OpenRecord, engine_handle) == 20);

struct InformationRecord {
    void* buffer;
    std::uint16_t size;
};
static_assert(sizeof(InformationRecord) == 8 && offsetof(InformationRecord, size) == 4);

#pragma pack(push, 1)
struct DriverInformation {
    std::uint16_t size;
    std::uint8_t untouched_2;
    std::uint8_t module_class;
    std::uint8_t lowest_version;
    std::uint8_t highest_version;
    std::uint8_t untouched_6[30];
    std::uint32_t channel_mask;
    std::uint8_t cleared_40[2];
    std::uint8_t untouched_42[6];
    std::uint16_t max_write_size;
    std::uint32_t cleared_50;
};
#pragma pack(pop)
static_assert(sizeof(DriverInformation) == 54 && offsetof(DriverInformation, module_class) == 3 &&
              offsetof(DriverInformation, channel_mask) == 36 &&
              offsetof(DriverInformation, max_write_size) == 48);

enum class QueryClass : std::uint32_t { kLastError = 0, kPresence = 32 };

struct QueryRecord {
    QueryClass query_class;
    void* buffer;
    std::uint32_t size;
    std::uint32_t returned_size;
};
static_assert(sizeof(QueryRecord) == 16);

struct LastErrorBlock {
    std::uint32_t code;
    char text[288];
};
static_assert(sizeof(LastErrorBlock) == 292);

enum class SetClass : std::uint32_t {
    kExchangeSecret = 0x4a,
    kSeamlessWindowLifecycle = 0x4b,
    kSeamlessWindowChange = 0x4c,
};

struct SetRecord {
    SetClass set_class;
    void* data;
    std::uint32_t size;
};
static_assert(sizeof(SetRecord) == 12);

/// Whoever shows an engine's primary secret is given its secondary one.
struct SecretExchange {
    std::uint32_t process_id;
    std::array<char, 128> primary;
    std::array<char, 128> secondary;
    std::uint32_t matched;
};
static_assert(sizeof(SecretExchange) == 264 && offsetof(SecretExchange, secondary) == 132 &&
              offsetof(SecretExchange, matched) == 260);

struct SeamlessWindowChange {
    static constexpr std::uint32_t kMoved = 0;

    std::uint32_t kind;
    std::uint32_t values[2];
    Unused unused[2];
};
static_assert(sizeof(SeamlessWindowChange) == 20);

// What the driver passes to the client's channel procedures. Each buffer names its procedure and
// its class.

struct ChannelRequest {
    std::uint32_t request_class;
    void* buffer;
    std::uint16_t size;
    std::uint16_t reserved = 0;
};
static_assert(sizeof(ChannelRequest) == 12 && offsetof(ChannelRequest, size) == 8);

struct OpenChannelQuery {
    static constexpr auto kProcedure = ChannelProcedure::kQueryInformation;
    static constexpr std::uint32_t kClass = 33;

    const char* name;
    std::uint16_t channel = 0;
    std::uint16_t reserved = 0;
};
static_assert(sizeof(OpenChannelQuery) == 8 && offsetof(OpenChannelQuery, channel) == 4);

struct ChannelNumberQuery {
    static constexpr auto kProcedure = ChannelProcedure::kQueryInformation;
    static constexpr std::uint32_t kClass = 59;

    std::uint32_t size = sizeof(ChannelNumberQuery);
    std::uint32_t version = 1;
    std::uint32_t operation = 3;
    std::array<char, 8> name{};
    std::uint16_t channel = 0;
    std::uint16_t reserved[3] = {};
};
static_assert(sizeof(ChannelNumberQuery) == 28 && offsetof(ChannelNumberQuery, name) == 12 &&
              offsetof(ChannelNumberQuery, channel) == 20);

struct WindowQuery {
    static constexpr auto kProcedure = ChannelProcedure::kQueryInformation;
    static constexpr std::uint32_t kClass = 0x51;

    std::uint32_t window = 0;
    Unused reserved[7] = {};
};
static_assert(sizeof(WindowQuery) == 32);

/// The driver fills in the first part, the client the rest.
struct WriteHookRecord {
    static constexpr auto kProcedure = ChannelProcedure::kSetInformation;
    static constexpr std::uint32_t kClass = 10;

    std::uint16_t channel = 0;
    std::uint16_t reserved_2 = 0;
    DriverRecord* driver = nullptr;
    ClientStatus (*on_data)(void*, std::uint16_t channel, const std::uint8_t* data,
                            std::uint16_t length) = nullptr;

    std::uint32_t context = 0;
    ClientStatus (*reserve)(std::uint32_t context, std::uint32_t size) = nullptr;
    ClientStatus (*append)(std::uint32_t context, const std::uint8_t* data,
                           std::uint16_t length) = nullptr;
    ClientStatus (*flush)(std::uint32_t context) = nullptr;
    ClientStatus (*header)(std::uint32_t context, std::uint16_t channel,
                           std::uint16_t length) = nullptr;
    std::uint16_t max_write_size = 0;
    std::uint16_t reserved_34[3] = {};
};
static_assert(sizeof(WriteHookRecord) == 40 && offsetof(WriteHookRecord, on_data) == 8 &&
              offsetof(WriteHookRecord, reserve) == 16 && offsetof(WriteHookRecord, header) == 28 &&
              offsetof(WriteHookRecord, max_write_size) == 32);

// What passes through the client's module tables.

struct SeamlessRegistration {
    static constexpr std::uint32_t kClass = 87;

    std::uint32_t seamless_channel;
    std::uint32_t events = 0x51;
    std::uint32_t operation = 2;
    std::uint16_t own_channel;
    std::uint16_t reserved = 0;
};
static_assert(sizeof(SeamlessRegistration) == 16 &&
              offsetof(SeamlessRegistration, own_channel) == 12);

/// `count` entries follow it.
struct MonitorLayout {
    struct Entry {
        WLAYMonitor monitor;
        std::uint16_t unused;
    };

    std::uint32_t count;
    std::uint32_t words[4];
};
static_assert(sizeof(MonitorLayout) == 20 && sizeof(MonitorLayout::Entry) == 72);

struct WindowRecord {
    Unused unused;
    std::uint32_t local_window;
};
static_assert(offsetof(WindowRecord, local_window) == 4);

}  // namespace client
