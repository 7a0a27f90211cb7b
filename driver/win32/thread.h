#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "driver/win32/handle.h"

/// A thread that its owner joins. A subclass stops it in its own destructor, while `Run` can still
/// use the subclass's members.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    /// Returns once `Prepare` has run on the new thread.
    virtual bool Start();

    /// Only waits: asking the thread to end is for a subclass. False when there is no thread to
    /// wait for, or the caller is the thread itself.
    virtual bool Stop(bool wait);

    /// What `Run` returned or threw as a `std::uint32_t`; 0xFFFFFFFF after any other exception;
    /// STILL_ACTIVE until it has ended.
    std::uint32_t ExitCode() const;

protected:
    virtual void Prepare() {}
    virtual std::uint32_t Run() = 0;

private:
    static unsigned __stdcall ThreadProc(void* self) noexcept;
    bool Join();

    unsigned thread_id_ = 0;
    SimpleEvent started_ = win32::make_event(/*auto_reset=*/false);
    Handle thread_;
};

/// A thread that runs one function.
class FunctionThread final : public Thread {
public:
    explicit FunctionThread(std::function<void()> body) : body_(std::move(body)) {}
    ~FunctionThread() override { Thread::Stop(true); }

private:
    std::uint32_t Run() override {
        body_();
        return 0;
    }

    std::function<void()> body_;
};
