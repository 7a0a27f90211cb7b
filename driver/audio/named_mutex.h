#pragma once

#include <string>
#include <system_error>

#include "driver/win32/handle.h"

namespace ipc {

/// Gives `resource` back if it holds something, and otherwise throws the thread's last error.
template <class Resource>
Resource checked(Resource resource, const char* failure) {
    if (resource) return resource;
    const auto error = static_cast<int>(GetLastError());
    throw std::system_error(error, std::system_category(), failure);
}

/// A mutex shared with another process, which is not trusted to give it back.
class NamedMutex {
public:
    static constexpr DWORD timeout_ms = 500;

    explicit NamedMutex(const std::string& name);

    /// False after the time-out. An abandoned mutex counts as acquired.
    [[nodiscard]] bool lock() { return wait(timeout_ms); }
    /// As `lock`, without waiting.
    [[nodiscard]] bool try_lock() { return wait(0); }
    void unlock() noexcept { ReleaseMutex(mutex_.get()); }

private:
    bool wait(DWORD milliseconds);

    Handle mutex_;
};

}  // namespace ipc
