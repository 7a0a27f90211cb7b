#pragma once

#include "driver/logging/format.h"

/// Switches for someone at a debugger: the driver never sets them.
extern bool ODSLogEnabled;
extern bool ODSLogToStdout;

/// Writes "[process.thread] text" to the debugger output. Callers test `ODSLogEnabled` first.
LUMORA_PRINTF(1, 2) void ODSLog(const char* format, ...) noexcept;
