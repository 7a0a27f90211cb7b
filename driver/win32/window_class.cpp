#include "driver/win32/window_class.h"

#include "driver/logging/contain.h"

namespace win32 {

// A class cannot be unregistered while a window of it waits for its own thread to close it. Such a
// class is left with the system's procedure, and the next registration takes it over.
class_registration::class_registration(WNDCLASSEXA description, destroy_handler on_destroy)
    : name_(description.lpszClassName),
      instance_(description.hInstance),
      on_destroy_(std::make_unique<destroy_handler>(std::move(on_destroy))) {
    description.cbClsExtra += window::slot_size;
    description.cbWndExtra += window::slot_size;
    if (!RegisterClassExA(&description) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;

    class_window_ = window_for_atom();
    SetClassLongA(class_window_.handle(), GCLP_WNDPROC,
                  reinterpret_cast<long>(description.lpfnWndProc));
    class_window_.set_class_destroy_handler(on_destroy_.get());
}

class_registration::~class_registration() {
    if (!on_destroy_) return;
    // The class window went with its thread, if that has ended.
    if (!IsWindow(class_window_.handle())) Contain([&] { class_window_ = window_for_atom(); });

    class_window_.set_class_destroy_handler(nullptr);
    SetClassLongA(class_window_.handle(), GCLP_WNDPROC, reinterpret_cast<long>(&DefWindowProcA));
    class_window_.destroy();
    UnregisterClassA(name_.c_str(), instance_);
}

window class_registration::create(HINSTANCE instance, const std::string& title, int show,
                                  const creation_callback& on_create) const {
    return window::create(name_.c_str(), instance, title, show, on_create);
}

window class_registration::window_for_atom() const {
    return create(instance_, "class window", SW_HIDE, [](HWND) { return true; });
}

}  // namespace win32
