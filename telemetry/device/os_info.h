#pragma once

#include <string>

/// The operating system, with "unknown" for what could not be read. The two texts that come from
/// the registry keep the null character that ends them there: hosts receive them that way.
struct os_description {
    std::string current_version;
    std::string product_name;
    std::string architecture;  ///< "x86", "x86_64" or "unknown".
};

/// Read by the first call, and kept.
const os_description& get_os_info();

inline const std::string& osinfo_family() {
    static const std::string family = "Windows";
    return family;
}

inline const std::string& osinfo_vendor() {
    static const std::string vendor = "Microsoft";
    return vendor;
}

inline const std::string& osinfo_current_version() {
    return get_os_info().current_version;
}

inline const std::string& osinfo_architecture() {
    return get_os_info().architecture;
}

inline const std::string& osinfo_product_name() {
    return get_os_info().product_name;
}
