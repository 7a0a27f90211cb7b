#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/win32/unique_resource.h"

namespace test {

/// What `write` sends to the debugger, one text for each call. No other thread may write meanwhile.
inline std::vector<std::string> DebuggerOutputOf(const std::function<void()>& write) {
    static std::vector<std::string> lines;
    struct Listener {
        // OutputDebugString raises an exception for a debugger to catch.
        static LONG WINAPI Record(EXCEPTION_POINTERS* info) {
            const EXCEPTION_RECORD& record = *info->ExceptionRecord;
            if (record.ExceptionCode == DBG_PRINTEXCEPTION_C) {
                lines.emplace_back(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
            }
            return EXCEPTION_CONTINUE_SEARCH;
        }
        void operator()(void* handler) const noexcept { RemoveVectoredExceptionHandler(handler); }
    };

    lines.clear();
    const win32::unique_resource<void*, Listener> handler(
        AddVectoredExceptionHandler(TRUE, Listener::Record));
    write();
    return std::exchange(lines, {});
}

}  // namespace test
