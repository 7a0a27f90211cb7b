#pragma once

#include <functional>
#include <memory>

#include "telemetry/device/hardware_info.h"
#include "telemetry/device/wmi.h"

namespace wmi {

/// Asks the source that `open` gives. A failure is logged, and what was gathered before it stays.
win_hardware_info query(const std::function<std::unique_ptr<source>()>& open = open_wmi);

}  // namespace wmi
