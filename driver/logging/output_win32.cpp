#include <windows.h>

#include <evntprov.h>

#include <array>
#include <atomic>

#include "driver/logging/output.h"
#include "driver/logging/trace.h"

namespace logger::output {
namespace {

// {6F1D2C84-93B5-4E0A-A7C6-5D38E1B04F72}
constexpr GUID provider_id{
    0x6f1d2c84, 0x93b5, 0x4e0a, {0xa7, 0xc6, 0x5d, 0x38, 0xe1, 0xb0, 0x4f, 0x72}};

std::atomic<REGHANDLE> provider{0};

void NTAPI on_control(LPCGUID, ULONG control_code, UCHAR, ULONGLONG, ULONGLONG,
                      PEVENT_FILTER_DESCRIPTOR, PVOID on_change) {
    constexpr ULONG disable_provider = 0;
    reinterpret_cast<void (*)(bool)>(on_change)(control_code != disable_provider);
}

}  // namespace

std::uint32_t process_id() noexcept {
    return GetCurrentProcessId();
}

std::uint32_t thread_id() noexcept {
    return GetCurrentThreadId();
}

void write_to_debugger(const char* text) noexcept {
    const DWORD last_error = GetLastError();
    OutputDebugStringA(text);
    SetLastError(last_error);
}

void register_trace_provider(void (*on_change)(bool)) noexcept {
    REGHANDLE handle = 0;
    if (provider == 0 && EventRegister(&provider_id, on_control, reinterpret_cast<PVOID>(on_change),
                                       &handle) == ERROR_SUCCESS) {
        provider = handle;
    }
}

void unregister_trace_provider() noexcept {
    if (const REGHANDLE handle = provider.exchange(0)) EventUnregister(handle);
}

void write_trace_event(std::uint8_t severity, const char* text) noexcept {
    const DWORD last_error = GetLastError();
    std::array<wchar_t, trace::max_line_size> wide{};
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), wide.size() - 1);
    EventWriteString(provider, severity, 0, wide.data());
    SetLastError(last_error);
}

}  // namespace logger::output
