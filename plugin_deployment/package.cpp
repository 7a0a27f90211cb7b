#include "plugin_deployment/package.h"

namespace plugin_deployment {

std::string to_string(const package& value) {
    const version_record& version = value.version;
    return "{" + value.name + ", {" + std::to_string(version.major) + "." +
           std::to_string(version.minor) + "." + std::to_string(version.revision) + "." +
           std::to_string(version.build) + "}, " + value.vendor + ", " + value.url + ", " +
           value.uuid + ", " + value.process + "}";
}

}  // namespace plugin_deployment
