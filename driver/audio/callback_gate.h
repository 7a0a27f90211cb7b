#pragma once

#include <windows.h>

/// Counts the calls that another module's threads make into an object, so that its teardown can
/// turn later calls away and wait for those that run. Nothing else tells it when they end: a
/// library's removal of a callback need not wait for one that is running.
class CallbackGate {
public:
    /// Held for the length of one call; calls may nest. A call that is turned away must return at
    /// once. It is counted all the same, since it still runs in the object's code.
    class Pass {
    public:
        explicit Pass(CallbackGate& gate) noexcept;
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        explicit operator bool() const noexcept { return admitted_; }

    private:
        CallbackGate& gate_;
        bool admitted_;
    };

    CallbackGate() = default;
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    /// Turns away every call that starts from now on.
    void close() noexcept;

    /// Returns once no call is inside.
    void drain() noexcept;

private:
    // Neither needs to be freed, and a waker holds the lock, so the object may go as soon as
    // `drain` returns.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE idle_ = CONDITION_VARIABLE_INIT;
    unsigned inside_ = 0;
    bool closed_ = false;
};
