#include "telemetry/device/os_info.h"

#include "driver/win32/registry_key.h"
#include "telemetry/device/registry_value.h"

namespace {

constexpr char unknown[] = "unknown";

const char* native_architecture() {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
        return "x86";
    case PROCESSOR_ARCHITECTURE_AMD64:
        return "x86_64";
    default:
        return unknown;
    }
}

os_description read_os_description() {
    const auto key = win32::open_registry_key(
        HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ);
    return {read_registry_string(key, "CurrentVersion", unknown),
            read_registry_string(key, "ProductName", unknown), native_architecture()};
}

}  // namespace

const os_description& get_os_info() {
    static const os_description description = read_os_description();
    return description;
}
