#include "plugin_deployment/records.h"

#include "telemetry/device/endpoint_identity.h"
#include "telemetry/device/hardware_info.h"
#include "telemetry/device/os_info.h"

namespace plugin_deployment {

const feature_flag highest_protocol_version_flag{"ms_diduv_highest_protocol_version", true, 2};

os_info os_info::make_default() {
    return {osinfo_family(), osinfo_current_version(), osinfo_architecture(), osinfo_vendor(),
            osinfo_product_name()};
}

endpoint_id endpoint_id::make_default() {
    return {get_machine_id(), session_info::get_user_id()};
}

cpu_info cpu_info::make_default() {
    return {hwinfo_cpu_model(), static_cast<std::uint32_t>(hwinfo_processor_count())};
}

gpu_info gpu_info::make_default() {
    gpu_info info;
    hwinfo_append_gpus([&](const std::string& name, const std::string& driver) {
        info.gpus.push_back({name, driver});
    });
    return info;
}

memory_info memory_info::make_default() {
    return {hwinfo_total_memory()};
}

hardware_info hardware_info::make_default() {
    return {plugin_deployment::cpu_info::make_default(),
            plugin_deployment::gpu_info::make_default(),
            plugin_deployment::memory_info::make_default()};
}

}  // namespace plugin_deployment
