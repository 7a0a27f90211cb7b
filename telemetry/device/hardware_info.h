#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// The endpoint's hardware. What could not be read is empty or 0.
struct win_hardware_info {
    struct gpu {
        std::string name;
        std::string driver;
    };

    std::string cpumodel;
    std::int32_t numberofprocessors = 0;  ///< Logical processors.
    std::vector<gpu> gpus;
    double totalmemory = 0;  ///< Bytes of physical memory.
};

/// The first call asks WMI, on the caller's thread. Whatever comes of that stays for good.
const win_hardware_info& hardware_info_instance();

inline const std::string& hwinfo_cpu_model() {
    return hardware_info_instance().cpumodel;
}

inline std::int32_t hwinfo_processor_count() {
    return hardware_info_instance().numberofprocessors;
}

inline double hwinfo_total_memory() {
    return hardware_info_instance().totalmemory;
}

/// Calls `callback` for each video controller, in order.
inline void hwinfo_append_gpus(
    const std::function<void(const std::string& name, const std::string& driver)>& callback) {
    for (const auto& gpu : hardware_info_instance().gpus) callback(gpu.name, gpu.driver);
}
