#pragma once

#include <windows.h>

#include <utility>

namespace win32 {

/// Owns one handle or pointer, and gives it to `Closer{}(value)` at the end. Null and
/// INVALID_HANDLE_VALUE both mean "none". Closing keeps the thread's last error.
template <class T, class Closer>
class unique_resource {
public:
    unique_resource() = default;
    explicit unique_resource(T value) noexcept : value_(value) {}
    unique_resource(unique_resource&& other) noexcept : value_(other.release()) {}
    unique_resource& operator=(unique_resource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_resource() { reset(); }

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return is_valid(value_); }

    /// Closes what is held, and gives the address for a function to store the next value at.
    T* put() noexcept {
        reset();
        return &value_;
    }

    [[nodiscard]] T release() noexcept { return std::exchange(value_, nullptr); }

    void reset(T value = nullptr) noexcept {
        if (const T old = std::exchange(value_, value); is_valid(old)) {
            const DWORD last_error = GetLastError();
            Closer{}(old);
            SetLastError(last_error);
        }
    }

private:
    static bool is_valid(T value) noexcept { return value && value != INVALID_HANDLE_VALUE; }

    T value_ = nullptr;
};

struct local_freer {
    void operator()(void* block) const noexcept { LocalFree(block); }
};

/// Memory that a system function allocated with LocalAlloc.
template <class T>
using local_ptr = unique_resource<T*, local_freer>;

}  // namespace win32
