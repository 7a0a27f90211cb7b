#pragma once

#include "telemetry/device/hardware_info.h"

namespace test {

/// What `hardware_info_instance` answers. A test that changes it puts it back.
win_hardware_info& fixed_hardware();

}  // namespace test
