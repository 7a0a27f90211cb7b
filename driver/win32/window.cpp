#include "driver/win32/window.h"

#include <array>
#include <mutex>

#include "driver/logging/contain.h"

namespace win32 {
namespace {

/// While this is held, an object that a window's user data names stays alive.
nrvb::CriticalSection binding_lock;

LRESULT on_create(const message& received) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(received.lparam);
    if (!creation || !creation->lpCreateParams) return -1;
    const auto& accept = *static_cast<const creation_callback*>(creation->lpCreateParams);
    return accept(received.window) ? 0 : -1;
}

void on_destroy(const window& target) {
    const long value = target.exchange_slot_value(0);
    if (const destroy_handler* handler = target.class_destroy_handler()) (*handler)(value);
}

}  // namespace

window window::create(const char* class_name, HINSTANCE instance, const std::string& title,
                      int show, const creation_callback& on_create) {
    window created(CreateWindowExA(0, class_name, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                   0, CW_USEDEFAULT, 0, nullptr, nullptr, instance,
                                   const_cast<creation_callback*>(&on_create)));
    if (created) {
        ShowWindow(created.handle_, show);
        UpdateWindow(created.handle_);
    }
    return created;
}

void window::destroy() noexcept {
    if (!handle_) return;
    if (GetWindowThreadProcessId(handle_, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(handle_);
    } else {
        set_window_long(GWLP_WNDPROC, reinterpret_cast<long>(&DefWindowProcW));
        post(WM_CLOSE, 0, 0);
    }
}

bool window::post(UINT id, WPARAM wparam, LPARAM lparam) const noexcept {
    // With a null handle the message would go to the calling thread.
    return handle_ && PostMessageW(handle_, id, wparam, lparam) == TRUE;
}

std::string window::class_name() const {
    std::array<char, 256> name{};
    return {name.data(),
            static_cast<std::size_t>(GetClassNameA(handle_, name.data(), name.size()))};
}

HINSTANCE window::instance() const noexcept {
    return reinterpret_cast<HINSTANCE>(window_long(GWLP_HINSTANCE));
}

void* window::user_data() const noexcept {
    return reinterpret_cast<void*>(window_long(GWLP_USERDATA));
}

void window::set_user_data(void* data) const noexcept {
    set_window_long(GWLP_USERDATA, reinterpret_cast<long>(data));
}

long window::slot_value() const noexcept {
    return window_long(class_long(GCL_CBWNDEXTRA) - slot_size);
}

long window::exchange_slot_value(long value) const noexcept {
    return set_window_long(class_long(GCL_CBWNDEXTRA) - slot_size, value);
}

const destroy_handler* window::class_destroy_handler() const noexcept {
    return reinterpret_cast<destroy_handler*>(class_long(class_long(GCL_CBCLSEXTRA) - slot_size));
}

void window::set_class_destroy_handler(const destroy_handler* handler) const noexcept {
    set_class_long(class_long(GCL_CBCLSEXTRA) - slot_size, reinterpret_cast<long>(handler));
}

LRESULT CALLBACK window_procedure(HWND handle, UINT id, WPARAM wparam, LPARAM lparam) noexcept {
    const message received{handle, id, wparam, lparam};
    LRESULT result = id == WM_CREATE ? -1 : 0;  // What stands after an exception.
    bool handled = false;
    Contain([&] {
        result = id == WM_CREATE ? on_create(received) : user_window::dispatch(received, handled);
    });
    if (result != 0 || handled) return result;
    // The wrong one of the two would write wide text into a caller's narrow buffer.
    return (IsWindowUnicode(handle) ? DefWindowProcW : DefWindowProcA)(handle, id, wparam, lparam);
}

user_window::user_window(HWND handle)
    : window(handle), gate_(std::make_shared<nrvb::CriticalSection>()) {
    set_user_data(this);
}

user_window& user_window::operator=(user_window&& other) noexcept {
    if (this == &other) return *this;
    detach();
    const std::scoped_lock lock(binding_lock);
    gate_ = std::move(other.gate_);
    window::operator=(std::move(other));
    if (gate_) set_user_data(this);
    return *this;
}

void user_window::detach() noexcept {
    std::shared_ptr<nrvb::CriticalSection> gate;
    {
        const std::scoped_lock lock(binding_lock);
        gate = std::move(gate_);
        if (gate && user_data() == this) set_user_data(nullptr);
    }
    if (gate) const std::scoped_lock wait_for_handler(*gate);
}

LRESULT user_window::dispatch(const message& received, bool& handled) {
    const window target(received.window);
    const auto owner = [&] { return static_cast<user_window*>(target.user_data()); };

    std::shared_ptr<nrvb::CriticalSection> gate;
    {
        const std::scoped_lock lock(binding_lock);
        if (const user_window* object = owner()) gate = object->gate_;
    }
    if (!gate) return 0;

    const std::scoped_lock lock(*gate);
    user_window* object = owner();  // It may have been detached in the meantime.
    if (!object) return 0;
    if (received.id != WM_DESTROY) return object->handle_message(received, handled);
    on_destroy(target);
    return 0;
}

}  // namespace win32
