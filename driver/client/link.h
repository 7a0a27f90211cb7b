#pragma once

#include <cstdint>

#include "driver/client/records.h"

/// The driver's ways into the client that loaded it.

const client::LibraryLookup* GetHostLibraryTable() noexcept;
void SetHostLibraryTable(const client::LibraryLookup* libraries) noexcept;

ClientStatus CallHostChannelProc(const client::DriverRecord* driver, client::ChannelProcedure entry,
                                 void* request, std::uint16_t* size);

namespace client {

/// Passes one of the query or set buffers to the channel procedure that it names.
template <class Buffer>
ClientStatus Request(const DriverRecord* driver, Buffer& buffer) {
    ChannelRequest request{Buffer::kClass, &buffer, sizeof buffer};
    std::uint16_t size = sizeof request;
    return CallHostChannelProc(driver, Buffer::kProcedure, &request, &size);
}

void FetchModuleTables();
void FetchLayoutTable();

/// Each is null until it has been fetched, and when the client has none. See tables.h.
void* EngineTable() noexcept;
void* SettingsTable() noexcept;
void* LayoutTable() noexcept;

/// Loads and initialises the client's channel library, if it is there.
void StartChannelSdk(std::uint32_t engine_handle);
void StopChannelSdk();

}  // namespace client
