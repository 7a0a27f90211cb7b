// The DLL's one export, and the table of procedures that it hands to the client.

#include <array>

#include "driver/client/link.h"
#include "driver/core/driver.h"

extern "C" ClientStatus Load(client::LinkRecord* link) noexcept;

namespace {

using client::DriverRecord;

/// No exception reaches the client.
template <class Body>
ClientStatus Guarded(Body body, const char* entry_point = __builtin_FUNCTION()) noexcept {
    try {
        return body();
    } catch (...) {
        return StatusOfCaughtException(entry_point);
    }
}

ClientStatus DriverUnload(DriverRecord*, client::LinkRecord* link) noexcept {
    if (!link) return ClientStatus::kInvalidParameter;
    link->procedure_count = 0;
    link->procedures = nullptr;
    link->data_block = nullptr;
    return ClientStatus::kSuccess;
}

ClientStatus DriverOpen(DriverRecord* driver, client::OpenRecord* open,
                        std::uint16_t* size) noexcept {
    return Guarded([&] {
        RequireNonNull(driver, open, size);
        const auto lumora = LumoraDriver::GetInstance();
        // An open without a close: the earlier callbacks go back to the interface that took them,
        // which the client may free once the lookup gives another.
        lumora->HandleDriverClose();
        client::FetchModuleTables();
        client::StartChannelSdk(open->engine_handle);
        client::FetchLayoutTable();
        const ClientStatus status = lumora->HandleDriverOpen(driver, open, size);
        driver->channel_mask = open->channel_mask;
        return status;
    });
}

ClientStatus DriverClose(DriverRecord*, void*, std::uint16_t*) noexcept {
    const ClientStatus status =
        Guarded([] { return LumoraDriver::GetInstance()->HandleDriverClose(); });
    LumoraDriver::ReleaseInstance();
    client::StopChannelSdk();
    return status;
}

ClientStatus DriverInfo(DriverRecord* driver, client::InformationRecord* information,
                        std::uint16_t* size) noexcept {
    return Guarded(
        [&] { return LumoraDriver::GetInstance()->HandleDriverInfo(driver, information, size); });
}

ClientStatus DriverPoll(DriverRecord*, void*, std::uint16_t*) noexcept {
    return Guarded([] { return LumoraDriver::GetInstance()->HandleDriverPoll(); });
}

ClientStatus QueryLastError(DriverRecord* driver, client::QueryRecord& query) {
    if (query.size < sizeof(client::LastErrorBlock)) return ClientStatus::kBufferTooSmall;
    const ClientStatus status =
        LumoraDriver::GetInstance()->HandleDriverGetLastError(driver, query.buffer);
    query.returned_size = sizeof(client::LastErrorBlock);
    return status;
}

ClientStatus DriverQueryInformation(DriverRecord* driver, client::QueryRecord* query,
                                    std::uint16_t* size) noexcept {
    return Guarded([&] {
        RequireNonNull(query);
        return query->query_class == client::QueryClass::kLastError
                   ? QueryLastError(driver, *query)
                   : LumoraDriver::GetInstance()->HandleDriverQueryInformation(driver, query, size);
    });
}

ClientStatus DriverSetInformation(DriverRecord* driver, client::SetRecord* set,
                                  std::uint16_t* size) noexcept {
    return Guarded(
        [&] { return LumoraDriver::GetInstance()->HandleDriverSetInformation(driver, set, size); });
}

constexpr std::uint16_t kProcedureCount = 8;

struct ProcedureTable {
    decltype(&Load) load = Load;
    decltype(&DriverUnload) unload = DriverUnload;
    decltype(&DriverOpen) open = DriverOpen;
    decltype(&DriverClose) close = DriverClose;
    decltype(&DriverInfo) info = DriverInfo;
    decltype(&DriverPoll) poll = DriverPoll;
    decltype(&DriverQueryInformation) query_information = DriverQueryInformation;
    decltype(&DriverSetInformation) set_information = DriverSetInformation;
};
static_assert(sizeof(ProcedureTable) == kProcedureCount * 4);

constexpr ProcedureTable kProcedures;

/// Room that the client expects a driver to have. The driver itself never touches it.
std::array<std::uint32_t, 4> g_data_block{};

}  // namespace

ClientStatus Load(client::LinkRecord* link) noexcept {
    if (!link) return ClientStatus::kInvalidParameter;
    link->procedure_count = kProcedureCount;
    link->procedures = &kProcedures;
    link->data_block = &g_data_block;
    SetHostLibraryTable(link->libraries);
    return ClientStatus::kSuccess;
}
