#include "driver/pipes/overlapped_operation.h"

OverlappedOperation::Result OverlappedOperation::Collect(HANDLE pipe) {
    if (StillRunning()) return {ERROR_IO_PENDING, 0};
    pending_ = false;
    DWORD bytes = 0;
    const BOOL succeeded = GetOverlappedResult(pipe, &overlapped_, &bytes, FALSE);
    return {succeeded ? ERROR_SUCCESS : GetLastError(), bytes};
}

void OverlappedOperation::CancelAndWait(HANDLE pipe) {
    if (!pending_) return;
    CancelIoEx(pipe, &overlapped_);
    while (StillRunning()) event_.Wait();
    pending_ = false;
}

bool OverlappedOperation::StillRunning() const {
    const auto completed = [this] {
        return *static_cast<const volatile ULONG_PTR*>(&overlapped_.Internal) != STATUS_PENDING;
    };
    if (completed()) return false;
    // The system stores the status and then sets the event, so a completion that this reset wipes
    // out shows in the second look.
    event_.Reset();
    if (!completed()) return true;
    event_.Set();
    return false;
}
