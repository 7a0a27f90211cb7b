#pragma once

#include <windows.h>

namespace nrvb {

/// A re-entrant lock, to be held through `std::scoped_lock`. Windows-only code prefers it to
/// `std::mutex`, whose first lock allocates with MinGW, and so can throw during a teardown.
class CriticalSection {
public:
    /// A section that is not `enabled` excludes nobody.
    explicit CriticalSection(bool enabled = true) noexcept : enabled_(enabled) {
        InitializeCriticalSection(&section_);
    }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() noexcept {
        if (enabled_) EnterCriticalSection(&section_);
    }
    void unlock() noexcept {
        if (enabled_) LeaveCriticalSection(&section_);
    }

private:
    CRITICAL_SECTION section_;
    const bool enabled_;
};

}  // namespace nrvb
