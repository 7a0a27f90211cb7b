#pragma once

#include "driver/logging/ods_log.h"
#include "driver/logging/trace.h"

/// A line for the event trace and, when switched on, for the debugger output. The first "%s" of
/// `format` is given `function`.
#define PIPE_TRACE(function, format, ...)                                       \
    do {                                                                        \
        LUMORA_TRACE(format, function __VA_OPT__(, ) __VA_ARGS__);              \
        if (ODSLogEnabled) ODSLog(format, function __VA_OPT__(, ) __VA_ARGS__); \
    } while (false)
