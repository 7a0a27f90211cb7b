#include "telemetry/device/hardware_query.h"

#include <cstdlib>
#include <exception>

#include "driver/logging/logger.h"

namespace wmi {
namespace {

using logger::global_logger;

constexpr char callback_step[] = "operator ()";

result unexpected_property(const char* class_name, const std::string& property) {
    global_logger.error(log_tag, "%s. unexpected prop %s.%s", callback_step, class_name,
                        property.c_str());
    return result::unexpected_property;
}

void query_cpu(source& system, win_hardware_info& info) {
    static constexpr char name[] = "Win32_Processor";
    const auto take = [&](const std::string& property, const std::string& value, int instance) {
        if (instance != 0) {
            global_logger.trace(log_tag, "%s. more inst %s.%s inst=%d", callback_step, name,
                                property.c_str(), instance);
            return result::stop;
        }
        if (property != "Name") return unexpected_property(name, property);
        info.cpumodel = value;
        return result::taken;
    };
    system.enum_class(name, {"Name"}, take);
    global_logger.trace(log_tag, "%s. cpumodel=%s", "query_cpu", info.cpumodel.c_str());
}

void query_gpus(source& system, win_hardware_info& info) {
    static constexpr char name[] = "Win32_VideoController";
    const auto take = [&](const std::string& property, const std::string& value, int instance) {
        if (std::ssize(info.gpus) == instance) info.gpus.emplace_back();
        if (property == "Name") {
            info.gpus.back().name = value;
            global_logger.trace(log_tag, "%s. gpus[%d].gpuname=%s", callback_step, instance,
                                value.c_str());
        } else if (property == "DriverVersion") {
            info.gpus.back().driver = value;
            global_logger.trace(log_tag, "%s. gpus[%d].gpudriver=%s", callback_step, instance,
                                value.c_str());
        } else {
            return unexpected_property(name, property);
        }
        return result::taken;
    };
    system.enum_class(name, {"Name", "DriverVersion"}, take);
}

void query_system(source& system, win_hardware_info& info) {
    static constexpr char name[] = "Win32_ComputerSystem";
    const auto take = [&](const std::string& property, const std::string& value, int instance) {
        if (instance != 0) {
            global_logger.error(log_tag, "%s. unexpected inst %s.%s inst=%d", callback_step, name,
                                property.c_str(), instance);
            return result::unexpected_instance;
        }
        if (property == "TotalPhysicalMemory") {
            info.totalmemory = std::atof(value.c_str());
        } else if (property == "NumberOfLogicalProcessors") {
            info.numberofprocessors = std::atoi(value.c_str());
        } else {
            return unexpected_property(name, property);
        }
        return result::taken;
    };
    system.enum_class(name, {"TotalPhysicalMemory", "NumberOfLogicalProcessors"}, take);
    global_logger.trace(log_tag, "%s. totalmemory=%f", "query_system", info.totalmemory);
    global_logger.trace(log_tag, "%s. numberofprocessors=%d", "query_system",
                        info.numberofprocessors);
}

}  // namespace

win_hardware_info query(const std::function<std::unique_ptr<source>()>& open) {
    win_hardware_info info;
    try {
        if (const auto system = open()) {
            query_cpu(*system, info);
            query_gpus(*system, info);
            query_system(*system, info);
        }
    } catch (const std::exception& error) {
        global_logger.error(log_tag, "%s. exception, what = %s", "query", error.what());
    } catch (...) {
        global_logger.error(log_tag, "%s. unknown exception", "query");
    }
    return info;
}

}  // namespace wmi

const win_hardware_info& hardware_info_instance() {
    static const win_hardware_info info = wmi::query();
    return info;
}
