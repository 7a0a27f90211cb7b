#pragma once

#include "driver/win32/handle.h"

/// One overlapped operation at a time on a pipe. Its event doubles as the request to be polled, so
/// a signal does not prove that the operation is over.
class OverlappedOperation {
public:
    struct Result {
        DWORD error;  ///< ERROR_IO_PENDING while the operation runs.
        DWORD bytes;
    };

    OverlappedOperation() { overlapped_.hEvent = event_.get(); }
    OverlappedOperation(const OverlappedOperation&) = delete;
    OverlappedOperation& operator=(const OverlappedOperation&) = delete;

    const SimpleEvent& Event() const { return event_; }
    bool Pending() const { return pending_; }

    /// Calls `start(OVERLAPPED*)` and gives its error, or 0. After 0, ERROR_IO_PENDING and
    /// ERROR_MORE_DATA the event is, or will be, signalled and there is a result to collect.
    template <class Call>
    DWORD Start(Call start) {
        overlapped_ = {};
        overlapped_.hEvent = event_.get();
        const DWORD error = start(&overlapped_) ? ERROR_SUCCESS : GetLastError();
        pending_ = error == ERROR_SUCCESS || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA;
        if (error == ERROR_MORE_DATA) event_.Set();
        return error;
    }

    /// Does not wait. While the operation runs, the event is left reset for it to set.
    Result Collect(HANDLE pipe);

    /// Returns once the system has let go of the operation's buffer.
    void CancelAndWait(HANDLE pipe);

private:
    bool StillRunning() const;

    SimpleEvent event_ = win32::make_event(/*auto_reset=*/false);
    OVERLAPPED overlapped_{};
    bool pending_ = false;
};
