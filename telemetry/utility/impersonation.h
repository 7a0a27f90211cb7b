#pragma once

#include <windows.h>

#include "driver/win32/handle.h"

namespace NorvanUtility {

/// The calling thread acts as a token's user while this lives. Afterwards it is who it was before,
/// even if that was an impersonation of the client's.
class Impersonation {
public:
    explicit Impersonation(HANDLE token) noexcept;
    ~Impersonation();
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;

    /// False when the thread's identity could not be changed; `error` says why.
    explicit operator bool() const noexcept { return active_; }
    DWORD error() const noexcept { return error_; }

private:
    Handle previous_;
    bool active_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace NorvanUtility
