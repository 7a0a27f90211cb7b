#pragma once

#include <cstdint>
#include <string>

namespace plugin_deployment {

/// By default, the version of this service.
struct version_record {
    std::uint32_t major = 1;
    std::uint32_t minor = 53;
    std::uint32_t revision = 0;
    std::uint32_t build = 10;
};

inline constexpr version_record no_version{0, 0, 0, 0};

/// What the host asks to have installed. All of it is the host's word.
struct package {
    std::string name;
    version_record version = no_version;  ///< Stays so in a received package.
    std::string vendor;
    std::string url;
    std::string uuid;
    std::string process;
};

/// For log lines: "{name, {1.2.3.4}, vendor, url, uuid, process}".
std::string to_string(const package& value);

}  // namespace plugin_deployment
