// The client's channel library. It only tells the stand-in client that it was called, through
// entry 0 of the table that it is given.

#include <cstdint>

namespace {

using Report = void (*)(const char* call, std::uint32_t engine_handle);

Report g_report = nullptr;
std::uint32_t g_engine_handle = 0;

}  // namespace

extern "C" int InitVcSdk(const Report* engine_table, std::uint32_t engine_handle) {
    g_report = engine_table ? engine_table[0] : nullptr;
    g_engine_handle = engine_handle;
    if (g_report) g_report("InitVcSdk", g_engine_handle);
    return 0;
}

extern "C" int DeinitVcSdk() {
    if (g_report) g_report("DeinitVcSdk", g_engine_handle);
    return 0;
}
