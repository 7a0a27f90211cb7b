#include "driver/win32/thread.h"

#include <process.h>

#include "driver/logging/contain.h"

Thread::~Thread() {
    Join();
}

bool Thread::Start() {
    if (!started_.Reset()) return false;
    thread_.reset(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, 0, &thread_id_)));
    return thread_ && started_.Wait();
}

bool Thread::Stop(bool wait) {
    return !wait || Join();
}

std::uint32_t Thread::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread_.get(), &code);
    return code;
}

unsigned __stdcall Thread::ThreadProc(void* self) noexcept {
    auto& thread = *static_cast<Thread*>(self);
    const bool prepared = Contain([&] { thread.Prepare(); });
    thread.started_.Set();

    std::uint32_t result = UINT32_MAX;
    if (!prepared) return result;
    Contain([&] {
        try {
            result = thread.Run();
        } catch (std::uint32_t code) {
            result = code;
        }
    });
    return result;
}

bool Thread::Join() {
    return thread_ && thread_id_ != GetCurrentThreadId() &&
           WaitForSingleObject(thread_.get(), INFINITE) == WAIT_OBJECT_0;
}
