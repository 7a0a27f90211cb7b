#pragma once

#include <cstdint>

namespace plugin_deployment {

/// The first three are the choices that the install dialog stores.
enum class install_permission : std::uint32_t {
    granted = 0,
    denied = 1,  ///< Remembered: the user is not asked again.
    undecided = 2,
    not_prompted = 3,
};

enum class install_status : std::uint32_t {
    finished = 0,  ///< Without failure, which includes a remembered refusal.
    failed = 1,
    already_installed = 2,
};

}  // namespace plugin_deployment
