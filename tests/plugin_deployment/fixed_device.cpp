// The machine as the service's tests, its fuzzer and its benchmarks see it.

#include "tests/plugin_deployment/fixed_device.h"

#include "telemetry/device/endpoint_identity.h"
#include "telemetry/device/os_info.h"

win_hardware_info& test::fixed_hardware() {
    static win_hardware_info hardware{
        "Example 8-Core Processor",
        16,
        {{"Example Integrated Graphics", "31.0.101.4502"}, {"Example Discrete Graphics", "7.2"}},
        16.0 * 1024 * 1024 * 1024};
    return hardware;
}

const win_hardware_info& hardware_info_instance() {
    return test::fixed_hardware();
}

const os_description& get_os_info() {
    static const os_description description{"6.3", "Windows 10 Pro", "x86_64"};
    return description;
}

std::string get_machine_id() {
    return "440920331";
}

std::string session_info::get_user_id() {
    return "12345";
}
