#include "plugin_deployment/engine_control.h"

#include <algorithm>

#include "telemetry/device/hardware_info_analytics.h"

namespace plugin_deployment {
namespace {

void merge_feature_flag(std::vector<feature_flag>& local, const feature_flag& received) {
    if (!received.configurable) return;
    const auto found = std::ranges::find(local, received.name, &feature_flag::name);
    if (found != local.end()) found->value = received.value;
}

void report_to_analytics(const hardware_info& hardware) {
    webrtcapi::analytics::HardwareInfoFeatureAnalytics event;
    event.set_cpu_model(hardware.cpu_info.cpumodel);
    event.set_processor_count(hardware.cpu_info.numberofprocessors);
    for (const gpu& each : hardware.gpu_info.gpus) event.add_gpu(each.name, each.driver);
    event.set_total_memory(static_cast<std::uint64_t>(hardware.memory_info.totalmemory));
    event.submit();
}

}  // namespace

engine_control::engine_control(::rpc::endpoint_base& home)
    : object(home.take_object_id()),
      version_info{no_version, no_version, no_version, no_version, no_version, version, no_version},
      osinfo(os_info::make_default()),
      endpoint_id(plugin_deployment::endpoint_id::make_default()),
      feature_flags_{{"ms_diduv_plugin_detection", false, false, {1, 0, 0, 0}}} {}

void engine_control::get_feature_flags(std::vector<feature_flag>& flags) const {
    flags = feature_flags_;
}

void engine_control::set_feature_flags(const std::vector<feature_flag>& flags) {
    for (const feature_flag& received : flags) merge_feature_flag(feature_flags_, received);
}

void engine_control::set_client_info(const std::string& first, const std::string& second) {
    if (client_info_hook) client_info_hook(first, second);
}

::rpc::promise<webtypes::dictionary<hardware_info>> engine_control::get_hardware_info() {
    return ::rpc::make_promise([] {
        auto hardware = webtypes::dictionary<hardware_info>::make_default();
        report_to_analytics(hardware.value);
        return hardware;
    });
}

}  // namespace plugin_deployment
