#pragma once

#include <exception>

#include "driver/logging/trace.h"

/// Runs `work` where no exception may pass: in a callback given to another module, a window
/// procedure, a thread or a destructor. An exception is traced under the caller's name, and gives
/// false.
template <class Work>
bool Contain(Work&& work, const char* caller = __builtin_FUNCTION()) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        if (trace::enabled()) trace::write(trace::severity::error, caller, "%s", error.what());
    } catch (...) {
        if (trace::enabled()) trace::write(trace::severity::error, caller, "unknown exception");
    }
    return false;
}
