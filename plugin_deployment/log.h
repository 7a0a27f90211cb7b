#pragma once

#include <cstdint>

#include "driver/logging/logger.h"

namespace plugin_deployment {

inline constexpr const char* log_tag = "plugindeploymentapi";

/// An identifier as "%llu" takes it on every platform.
constexpr unsigned long long as_printed(std::uint64_t id) {
    return id;
}

}  // namespace plugin_deployment
