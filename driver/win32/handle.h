#pragma once

#include <windows.h>

#include "driver/win32/unique_resource.h"

namespace win32 {

struct handle_closer {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};

}  // namespace win32

/// Owns a kernel handle.
using Handle = win32::unique_resource<HANDLE, win32::handle_closer>;

/// Owns an event.
class SimpleEvent : public Handle {
public:
    using Handle::Handle;

    bool Set() const noexcept { return SetEvent(get()); }
    bool Reset() const noexcept { return ResetEvent(get()); }
    bool Wait(DWORD timeout_ms = INFINITE) const noexcept {
        return WaitForSingleObject(get(), timeout_ms) == WAIT_OBJECT_0;
    }
};

namespace win32 {

/// An event that is not signalled; empty when the system refuses one.
inline SimpleEvent make_event(bool auto_reset) noexcept {
    return SimpleEvent(CreateEventA(nullptr, !auto_reset, FALSE, nullptr));
}

inline bool set_event(const SimpleEvent& event) noexcept {
    return event.Set();
}

}  // namespace win32
