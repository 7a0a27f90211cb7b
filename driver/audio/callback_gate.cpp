/*
 * Lets an owner shut out new callbacks with `close`, and then wait in `drain` until those under
 * way have left. A refused `Pass` is counted too, because its destructor still touches the gate.
 */
#include "driver/audio/callback_gate.h"

CallbackGate::Pass::Pass(CallbackGate& gate) noexcept : gate_(gate) {
    AcquireSRWLockExclusive(&gate_.lock_);
    ++gate_.inside_;
    admitted_ = !gate_.closed_;
    ReleaseSRWLockExclusive(&gate_.lock_);
}

CallbackGate::Pass::~Pass() {
    AcquireSRWLockExclusive(&gate_.lock_);
    // Woken under the lock, so `drain` cannot return before this thread's last change to the
    // count.
    if (--gate_.inside_ == 0) WakeAllConditionVariable(&gate_.idle_);
    ReleaseSRWLockExclusive(&gate_.lock_);
}

void CallbackGate::close() noexcept {
    AcquireSRWLockExclusive(&lock_);
    closed_ = true;
    ReleaseSRWLockExclusive(&lock_);
}

void CallbackGate::drain() noexcept {
    AcquireSRWLockExclusive(&lock_);
    while (inside_ > 0) SleepConditionVariableSRW(&idle_, &lock_, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock_);
}
