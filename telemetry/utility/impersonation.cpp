#include "telemetry/utility/impersonation.h"

namespace NorvanUtility {

Impersonation::Impersonation(HANDLE token) noexcept {
    const bool can_return =
        OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, previous_.put()) ||
        GetLastError() == ERROR_NO_TOKEN;
    active_ = can_return && ImpersonateLoggedOnUser(token);
    if (!active_) error_ = GetLastError();
}

Impersonation::~Impersonation() {
    if (!active_) return;
    const DWORD last_error = GetLastError();
    RevertToSelf();
    if (previous_) SetThreadToken(nullptr, previous_.get());
    SetLastError(last_error);
}

}  // namespace NorvanUtility
