#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

#include "tests/support/import_slot.h"

/// System calls of the DLL's that a test makes fail, through its imports.
namespace test {

/// The calls of the DLL's that have been made to fail; a test clears it when it likes.
inline std::atomic<int> failed_calls = 0;

template <class Function>
class Failure;

/// While this lives, the DLL's calls of one system function fail: the `nth` of those that `counts`
/// picks, and each one after it that it picks, answer `failed` with the last error set. The others
/// reach the system. There is one for each function at a time.
template <class Result, class... Args>
class Failure<Result(WINAPI*)(Args...)> {
public:
    using Function = Result(WINAPI*)(Args...);
    using Filter = bool (*)(Args...);

    Failure(const wchar_t* library, const char* name, Result failed, int nth, Filter counts)
        : state_(failed, nth, counts), redirection_(Slot(library, name), &Call) {}
    Failure(const Failure&) = delete;
    Failure& operator=(const Failure&) = delete;

private:
    /// What the calls find, set before the import leads to `Call` and reset after it no longer
    /// does: a call that a thread of the driver makes meanwhile finds this failure's, or none.
    struct State {
        State(Result failed, int nth, Filter counts) {
            failed_ = failed;
            counts_ = counts;
            to_pass_ = nth - 1;
            active_ = true;
        }
        ~State() { active_ = false; }
    };

    static Function* Slot(const wchar_t* library, const char* name) {
        real_ = SystemFunction<Function>(library, name);
        return RequiredImportSlot(GetModuleHandleW(L"lumora.dll"), real_,
                                  "the driver no longer makes the call that fails");
    }

    static Result WINAPI Call(Args... args) {
        const Filter counts = counts_;
        if (!active_ || (counts && !counts(args...)) || to_pass_-- > 0) return real_(args...);
        ++failed_calls;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failed_;
    }

    static inline Function real_ = nullptr;
    static inline std::atomic<Result> failed_{};
    static inline std::atomic<int> to_pass_ = 0;
    static inline std::atomic<Filter> counts_ = nullptr;
    static inline std::atomic<bool> active_ = false;

    // In this order: the state is made before the redirection, and outlives it.
    const State state_;
    const Redirection<Function> redirection_;
};

using Failing = std::function<std::shared_ptr<void>()>;

/// The failure of a function, from its `nth` call that `counts` picks on.
template <class Function>
Failing Fail(const wchar_t* library, const char* name, auto failed, int nth = 1,
             typename Failure<Function>::Filter counts = nullptr) {
    return [=] { return std::make_shared<Failure<Function>>(library, name, failed, nth, counts); };
}

}  // namespace test
