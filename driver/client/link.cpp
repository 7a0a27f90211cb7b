#include "driver/client/link.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "driver/win32/library.h"

namespace {

constexpr auto kModuleNames = std::to_array<std::string_view>(
    {"NRVMEM", "NRVMODULE", "NRVCLIB", "NRVMOUSE", "NRVTMR", "NRVLOG", "REDUZOVAR", "NRVKBD",
     "NRVOS", "NRVWND", "NRVENG", "VP.LIB.SUBLST", "NRVFILE", "NRVPATH", "NRVGRAPH", "NRVSCA",
     "NRVMMA"});

consteval std::size_t IndexOf(std::string_view module_name) {
    return std::ranges::find(kModuleNames, module_name) - kModuleNames.begin();
}

const client::LibraryLookup* g_libraries = nullptr;
std::array<void*, kModuleNames.size()> g_module_tables{};
void* g_layout_table = nullptr;

// Not an owner: its destructor would free the library under the loader's lock.
HMODULE g_channel_sdk = nullptr;

// What an earlier open looked up may be gone: a lookup that finds nothing leaves no table.
void LookUp(const char* module_name, void** table) {
    *table = nullptr;
    const client::LibraryLookup* libraries = GetHostLibraryTable();
    if (libraries && libraries->lookup) libraries->lookup(module_name, 0, table);
}

}  // namespace

const client::LibraryLookup* GetHostLibraryTable() noexcept {
    return g_libraries;
}

void SetHostLibraryTable(const client::LibraryLookup* libraries) noexcept {
    g_libraries = libraries;
}

ClientStatus CallHostChannelProc(const client::DriverRecord* driver, client::ChannelProcedure entry,
                                 void* request, std::uint16_t* size) {
    const client::ChannelProcedures* procedures = driver ? driver->channel_procedures : nullptr;
    if (!procedures || !procedures->table) return ClientStatus::kNoChannelProcedures;
    return procedures->table[static_cast<std::size_t>(entry)](procedures->context, request, size);
}

namespace client {

void FetchModuleTables() {
    for (std::size_t i = 0; i < kModuleNames.size(); ++i) {
        LookUp(kModuleNames[i].data(), &g_module_tables[i]);
    }
}

void FetchLayoutTable() {
    LookUp("NRVWLAY", &g_layout_table);
}

void* EngineTable() noexcept {
    return std::get<IndexOf("NRVENG")>(g_module_tables);
}

void* SettingsTable() noexcept {
    return std::get<IndexOf("REDUZOVAR")>(g_module_tables);
}

void* LayoutTable() noexcept {
    return g_layout_table;
}

void StartChannelSdk(std::uint32_t engine_handle) {
    auto sdk = win32::library::load_sibling(L"vcsdk.dll");
    const auto initialise = sdk.find<int (*)(void*, std::uint32_t)>("InitVcSdk");
    const win32::library earlier(std::exchange(g_channel_sdk, sdk.release()));
    if (initialise) initialise(EngineTable(), engine_handle);
}

void StopChannelSdk() {
    const win32::library sdk(std::exchange(g_channel_sdk, nullptr));
    if (const auto deinitialise = sdk.find<int (*)()>("DeinitVcSdk")) deinitialise();
}

}  // namespace client
