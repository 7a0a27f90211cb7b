#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "driver/win32/critical_section.h"

namespace win32 {

struct message {
    HWND window;
    UINT id;
    WPARAM wparam;
    LPARAM lparam;
};

/// Decides, while a window is being created, whether it may be.
using creation_callback = std::function<bool(HWND)>;

/// Is given a window's `slot_value` when a window that an object owns is destroyed.
using destroy_handler = std::function<void(long)>;

/// Refers to a window without owning it. A null window does nothing and gives zeros.
class window {
public:
    /// What the framework adds to the end of the class's and of each window's extra memory.
    static constexpr int slot_size = sizeof(long);

    window() = default;
    explicit window(HWND handle) noexcept : handle_(handle) {}
    window(const window&) = default;
    window& operator=(const window&) = default;
    window(window&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    window& operator=(window&& other) noexcept {
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    virtual ~window() = default;

    /// A window of a class whose procedure is `window_procedure`; null on failure.
    static window create(const char* class_name, HINSTANCE instance, const std::string& title,
                         int show, const creation_callback& on_create);

    HWND handle() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    bool operator==(const window& other) const noexcept { return handle_ == other.handle_; }

    /// Only a window's own thread can destroy it. On any other, the window is handed to the
    /// system's procedure, so that it needs this module no more, and is asked to close.
    void destroy() noexcept;

    bool post(UINT id, WPARAM wparam, LPARAM lparam) const noexcept;
    std::string class_name() const;

    long window_long(int index) const noexcept { return GetWindowLongW(handle_, index); }
    long set_window_long(int index, long value) const noexcept {
        return SetWindowLongW(handle_, index, value);
    }
    long class_long(int index) const noexcept { return GetClassLongW(handle_, index); }
    long set_class_long(int index, long value) const noexcept {
        return SetClassLongW(handle_, index, value);
    }

    HINSTANCE instance() const noexcept;
    void* user_data() const noexcept;
    void set_user_data(void* data) const noexcept;

    long slot_value() const noexcept;
    long exchange_slot_value(long value) const noexcept;
    const destroy_handler* class_destroy_handler() const noexcept;
    void set_class_destroy_handler(const destroy_handler* handler) const noexcept;

private:
    HWND handle_ = nullptr;
};

/// The procedure of every window of this framework.
LRESULT CALLBACK window_procedure(HWND handle, UINT id, WPARAM wparam, LPARAM lparam) noexcept;

/// A window whose messages go to this object. The window's user data names the object.
class user_window : public window {
public:
    user_window() = default;
    explicit user_window(HWND handle);
    user_window(user_window&& other) noexcept { *this = std::move(other); }
    user_window& operator=(user_window&& other) noexcept;
    ~user_window() override { detach(); }

    /// Once this returns, no message reaches the object and no other thread is handling one. A
    /// subclass that may be destroyed on another thread than the window's calls it first.
    void detach() noexcept;

protected:
    /// The default procedure takes over when the result is 0 and `handled` is left false.
    virtual LRESULT handle_message(const message& received, bool& handled) = 0;

private:
    friend LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM) noexcept;
    static LRESULT dispatch(const message& received, bool& handled);

    /// Held while a message is handled. Shared, because a handler may destroy its own object.
    std::shared_ptr<nrvb::CriticalSection> gate_;
};

}  // namespace win32
