#pragma once

#include <windows.h>

#include <stdexcept>
#include <utility>

#include "tests/support/import_slot.h"

namespace test {

/// Has a window's own thread take each message of one kind that another thread posts to it before
/// the poster goes on, which it would otherwise hardly ever do. While this lives, a module's
/// PostMessageW posts such a message and then waits until the window's thread has handled it, or
/// waits inside its handling for a lock that another thread holds, as the poster may. The window's
/// thread is the one that makes this, and it goes on dispatching its messages meanwhile.
///
/// The module's imports of PostMessageW and EnterCriticalSection lead here. There is one at a time,
/// and it holds one poster at a time.
class PostsTakenFirst {
public:
    PostsTakenFirst(HMODULE module, UINT message)
        : prepared_(Prepare(message)),
          post_(RequiredImportSlot(module, real_post_, "the module posts no message"), &Post),
          enter_(RequiredImportSlot(module, real_enter_, "the module takes no lock"), &Enter),
          hook_(SetWindowsHookExW(WH_GETMESSAGE, &OnMessage, nullptr, GetCurrentThreadId())) {
        if (!hook_) throw std::runtime_error("the window's messages cannot be watched");
    }

    ~PostsTakenFirst() {
        UnhookWindowsHookEx(hook_);
        AcquireSRWLockExclusive(&lock_);
        closing_ = true;
        WakeAllConditionVariable(&changed_);
        ReleaseSRWLockExclusive(&lock_);
    }

    PostsTakenFirst(const PostsTakenFirst&) = delete;
    PostsTakenFirst& operator=(const PostsTakenFirst&) = delete;

    /// How many posts the window's thread handled, or waited for a lock as it handled them, while
    /// their poster was held.
    int Reached() const {
        AcquireSRWLockShared(&lock_);
        const int reached = reached_;
        ReleaseSRWLockShared(&lock_);
        return reached;
    }

private:
    using PostFunction = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
    using EnterFunction = void(WINAPI*)(CRITICAL_SECTION*);
    using TryEnterFunction = BOOL(WINAPI*)(CRITICAL_SECTION*);

    /// Longer than any handling of a message takes.
    static constexpr ULONGLONG kPatienceMs = 60'000;

    static bool Prepare(UINT message) {
        AcquireSRWLockExclusive(&lock_);
        message_ = message;
        window_thread_ = GetCurrentThreadId();
        awaited_ = 0;
        handling_ = went_on_ = 0;
        window_waits_ = closing_ = false;
        reached_ = 0;
        ReleaseSRWLockExclusive(&lock_);
        return true;
    }

    static BOOL WINAPI Post(HWND window, UINT id, WPARAM wparam, LPARAM lparam) {
        const unsigned held = id == message_ && lparam != 0 &&
                                      GetCurrentThreadId() != window_thread_ &&
                                      GetWindowThreadProcessId(window, nullptr) == window_thread_
                                  ? Await(lparam)
                                  : 0;
        const BOOL posted = real_post_(window, id, wparam, lparam);
        const DWORD error = GetLastError();
        if (held != 0) {
            const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
            AcquireSRWLockExclusive(&lock_);
            while (posted && went_on_ != held && !closing_ && GetTickCount64() < deadline) {
                SleepConditionVariableSRW(&changed_, &lock_,
                                          static_cast<DWORD>(deadline - GetTickCount64()), 0);
            }
            awaited_ = 0;
            ReleaseSRWLockExclusive(&lock_);
        }
        SetLastError(error);
        return posted;
    }

    /// The number under which the poster of `lparam` is held; 0 when it is not: while another one
    /// is, or while the window's thread waits for a lock.
    static unsigned Await(LPARAM lparam) {
        AcquireSRWLockExclusive(&lock_);
        unsigned serial = 0;
        if (awaited_ == 0 && !window_waits_ && !closing_) {
            serial = ++last_serial_;
            awaited_lparam_ = lparam;
            awaited_ = serial;
        }
        ReleaseSRWLockExclusive(&lock_);
        return serial;
    }

    /// Under the lock: lets the held poster go on, and counts it if the window's thread was
    /// handling its message.
    static void LetGo() {
        if (awaited_ == 0 || went_on_ == awaited_) return;
        if (handling_ == awaited_) ++reached_;
        went_on_ = awaited_;
        WakeAllConditionVariable(&changed_);
    }

    /// On the window's thread, as it takes a message from its queue. Behind the awaited message it
    /// posts a marker of its own, which it takes once that has been handled.
    static LRESULT CALLBACK OnMessage(int code, WPARAM removal, LPARAM data) {
        if (code == HC_ACTION && removal == PM_REMOVE) {
            const MSG& taken = *reinterpret_cast<const MSG*>(data);
            AcquireSRWLockExclusive(&lock_);
            if (taken.message == message_ && awaited_ != 0 && taken.lParam == awaited_lparam_ &&
                handling_ == 0) {
                handling_ = awaited_;
                PostThreadMessageW(window_thread_, marker_, 0, handling_);
            } else if (taken.message == marker_ && handling_ != 0 &&
                       taken.lParam == static_cast<LPARAM>(handling_)) {
                LetGo();
                handling_ = 0;
            }
            ReleaseSRWLockExclusive(&lock_);
        }
        return CallNextHookEx(nullptr, code, removal, data);
    }

    /// The window's thread never waits for a lock while a poster is held, since the poster may be
    /// the one that holds it.
    static void WINAPI Enter(CRITICAL_SECTION* section) {
        if (GetCurrentThreadId() != window_thread_) return real_enter_(section);
        if (real_try_enter_(section)) return;
        AcquireSRWLockExclusive(&lock_);
        window_waits_ = true;
        LetGo();
        ReleaseSRWLockExclusive(&lock_);
        real_enter_(section);
        AcquireSRWLockExclusive(&lock_);
        window_waits_ = false;
        ReleaseSRWLockExclusive(&lock_);
    }

    static inline const PostFunction real_post_ =
        SystemFunction<PostFunction>(L"user32.dll", "PostMessageW");
    static inline const EnterFunction real_enter_ =
        SystemFunction<EnterFunction>(L"kernel32.dll", "EnterCriticalSection");
    static inline const TryEnterFunction real_try_enter_ =
        SystemFunction<TryEnterFunction>(L"kernel32.dll", "TryEnterCriticalSection");
    static inline const UINT marker_ = RegisterWindowMessageW(L"PostsTakenFirst: handled");

    static inline SRWLOCK lock_ = SRWLOCK_INIT;
    static inline CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    static inline UINT message_ = 0;
    static inline DWORD window_thread_ = 0;
    static inline unsigned last_serial_ = 0;
    static inline unsigned awaited_ = 0;  ///< The poster that is held; 0 while none is.
    static inline LPARAM awaited_lparam_ = 0;
    static inline unsigned handling_ = 0;  ///< The awaited message that the window's thread took.
    static inline unsigned went_on_ = 0;   ///< The last poster that was let go.
    static inline bool window_waits_ = false;
    static inline bool closing_ = false;
    static inline int reached_ = 0;

    const bool prepared_;
    const Redirection<PostFunction> post_;
    const Redirection<EnterFunction> enter_;
    const HHOOK hook_;
};

}  // namespace test
