#pragma once

#include <exception>
#include <source_location>

#include "driver/logging/trace.h"

/// As a default argument: the signature of the calling function, or at least its name.
#ifdef __cpp_lib_source_location
#define LUMORA_CALLER std::source_location::current().function_name()
#else
#define LUMORA_CALLER __builtin_FUNCTION()
#endif

/// Runs `work` where no exception may pass: in a callback given to another module, a window
/// procedure, a thread or a destructor. An exception is traced under the caller's name, and gives
/// false.
template <class Work>
bool Contain(Work&& work, const char* caller = LUMORA_CALLER) noexcept {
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
