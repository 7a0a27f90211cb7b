#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>

#include "tests/support/import_slot.h"

/// Shows whether a close waits for the threads that the driver started, where they would otherwise
/// end within microseconds of being asked to and so always seem to have ended in time. While a
/// close runs, each of them that comes out of a wait is held there, before it goes back into the
/// driver, until the closing thread waits for it to end. A thread that the close returned without
/// waiting for stays held until the next of these is made, since the driver that it would go back
/// to may be gone.
///
/// While this lives, the loaded driver's imports of the functions that start threads and wait lead
/// here. There is one at a time.
class HeldThreads {
public:
    HeldThreads() {
        const std::scoped_lock lock(mutex_);
        phase_ = Phase::kOpen;
        started_.clear();
        awoken_.clear();
        let_go_.clear();
    }

    /// May outlive the driver, so as to go on holding what its close left behind.
    ~HeldThreads() = default;

    HeldThreads(const HeldThreads&) = delete;
    HeldThreads& operator=(const HeldThreads&) = delete;

    /// Runs `close` on the calling thread. Gives how many of the driver's threads came out of a
    /// wait meanwhile: each of them was held, unless the close was already waiting for it.
    std::size_t Close(const std::function<void()>& close) {
        {
            const std::scoped_lock lock(mutex_);
            phase_ = Phase::kClosing;
            closing_ = GetCurrentThreadId();
        }
        close();
        const std::scoped_lock lock(mutex_);
        phase_ = Phase::kClosed;
        changed_.notify_all();
        return awoken_.size();
    }

private:
    using BeginThread = std::uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*),
                                                 void*, unsigned, unsigned*);
    using WaitForOne = DWORD(WINAPI*)(HANDLE, DWORD);
    using WaitForMany = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD);
    using WaitForManyOrInput = DWORD(WINAPI*)(DWORD, const HANDLE*, DWORD, DWORD, DWORD);

    enum class Phase { kOpen, kClosing, kClosed };

    /// Longer than any close that waits for its threads takes.
    static constexpr auto kLongestHold = std::chrono::minutes(1);

    template <class Function>
    static Function* Slot(Function function) {
        return test::RequiredImportSlot(GetModuleHandleW(L"lumora.dll"), function,
                                        "the driver no longer starts or waits as it did");
    }

    static std::uintptr_t __cdecl Begin(void* security, unsigned stack,
                                        unsigned(__stdcall* body)(void*), void* argument,
                                        unsigned flags, unsigned* id) {
        const std::uintptr_t thread = real_begin_(security, stack, body, argument, flags, id);
        const DWORD error = GetLastError();
        if (thread != 0) {
            const std::scoped_lock lock(mutex_);
            started_.insert(GetThreadId(reinterpret_cast<HANDLE>(thread)));
        }
        SetLastError(error);
        return thread;
    }

    static DWORD WINAPI WaitOne(HANDLE handle, DWORD timeout_ms) {
        Awaiting({&handle, 1});
        const DWORD result = real_wait_one_(handle, timeout_ms);
        Awoken();
        return result;
    }

    static DWORD WINAPI WaitMany(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout_ms) {
        Awaiting({handles, count});
        const DWORD result = real_wait_many_(count, handles, all, timeout_ms);
        Awoken();
        return result;
    }

    static DWORD WINAPI WaitManyOrInput(DWORD count, const HANDLE* handles, DWORD timeout_ms,
                                        DWORD wake_mask, DWORD flags) {
        Awaiting({handles, count});
        const DWORD result = real_wait_many_or_input_(count, handles, timeout_ms, wake_mask, flags);
        Awoken();
        return result;
    }

    /// Before any wait: the closing thread that waits for threads lets them go.
    static void Awaiting(std::span<const HANDLE> handles) {
        const DWORD error = GetLastError();
        {
            const std::scoped_lock lock(mutex_);
            if (phase_ == Phase::kClosing && GetCurrentThreadId() == closing_) {
                for (const HANDLE handle : handles) {
                    if (const DWORD thread = GetThreadId(handle)) let_go_.insert(thread);
                }
                changed_.notify_all();
            }
        }
        SetLastError(error);
    }

    /// After any wait: a thread of the driver's is held until it is let go.
    static void Awoken() {
        const DWORD error = GetLastError();
        const DWORD self = GetCurrentThreadId();
        std::unique_lock lock(mutex_);
        if (phase_ != Phase::kOpen && started_.contains(self)) {
            awoken_.insert(self);
            changed_.wait_for(lock, kLongestHold,
                              [&] { return phase_ != Phase::kClosing || let_go_.contains(self); });
            if (phase_ == Phase::kClosed && !let_go_.contains(self)) {
                lock.unlock();
                for (;;) Sleep(INFINITE);
            }
        }
        lock.unlock();
        SetLastError(error);
    }

    static inline const BeginThread real_begin_ =
        test::SystemFunction<BeginThread>(L"msvcrt.dll", "_beginthreadex");
    static inline const WaitForOne real_wait_one_ =
        test::SystemFunction<WaitForOne>(L"kernel32.dll", "WaitForSingleObject");
    static inline const WaitForMany real_wait_many_ =
        test::SystemFunction<WaitForMany>(L"kernel32.dll", "WaitForMultipleObjects");
    static inline const WaitForManyOrInput real_wait_many_or_input_ =
        test::SystemFunction<WaitForManyOrInput>(L"user32.dll", "MsgWaitForMultipleObjectsEx");

    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline Phase phase_ = Phase::kOpen;
    static inline DWORD closing_ = 0;
    static inline std::set<DWORD> started_;  ///< The threads that the driver started.
    static inline std::set<DWORD> awoken_;
    static inline std::set<DWORD> let_go_;

    const test::Redirection<BeginThread> begin_{Slot(real_begin_), &Begin};
    const test::Redirection<WaitForOne> wait_one_{Slot(real_wait_one_), &WaitOne};
    const test::Redirection<WaitForMany> wait_many_{Slot(real_wait_many_), &WaitMany};
    const test::Redirection<WaitForManyOrInput> wait_many_or_input_{Slot(real_wait_many_or_input_),
                                                                    &WaitManyOrInput};
};
