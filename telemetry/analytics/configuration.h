#pragma once

#include <string>

namespace Telemetry::ZEM {

/// Who reports, and to where. The analytics library is configured only if no text is empty.
struct Configuration {
    std::string application_id;
    std::string platform;
    std::string device_id;
    std::string access_key;
    std::string discovery_file;
    std::string endpoint;
    std::string application_name;
    std::string product_version;
};

/// From the build's settings and the registry. Without a temporary folder, the discovery file's
/// path is empty: a bare file name would land in the client's current directory.
Configuration read_default_configuration();

/// Read once, while the module is loaded. A sender copies it and puts in the client identifier.
extern const Configuration default_configuration;

}  // namespace Telemetry::ZEM
