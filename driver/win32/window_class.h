#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "driver/win32/window.h"

namespace win32 {

/// A registered window class, and the hidden window through which its memory is reached.
class class_registration {
public:
    class_registration(WNDCLASSEXA description, destroy_handler on_destroy);
    class_registration(class_registration&&) = default;
    ~class_registration();

    /// Null on failure, also when the class could not be registered.
    window create(HINSTANCE instance, const std::string& title, int show,
                  const creation_callback& on_create) const;

private:
    window window_for_atom() const;

    std::string name_;
    HINSTANCE instance_;
    std::unique_ptr<destroy_handler> on_destroy_;  ///< Null once moved from.
    window class_window_;
};

/// The class of the windows that objects of type `T`, a `user_window`, own.
template <class T>
class window_class {
public:
    /// `description` names `window_procedure`.
    static window_class register_class(const WNDCLASSEXA& description, destroy_handler on_destroy) {
        return window_class(class_registration(description, std::move(on_destroy)));
    }

    /// The one shared class of this type: registered for its first user, and unregistered when its
    /// last lets go.
    static std::shared_ptr<window_class> instance(const std::function<window_class()>& factory) {
        shared_state& state = shared();
        const std::scoped_lock lock(state.lock);
        if (!state.current) state.current = std::make_unique<window_class>(factory()).release();
        ++state.users;
        return {state.current, releaser{}};
    }

    /// The result owns no window when none could be created.
    T new_instance(HINSTANCE instance, const std::string& title, int show) const {
        T result;
        const window created = registration_.create(instance, title, show, [&](HWND handle) {
            result = T(handle);
            return true;
        });
        if (!created) result = T();
        return result;
    }

private:
    /// The users are counted under the lock, so that a class is gone before the next is registered.
    struct shared_state {
        nrvb::CriticalSection lock;
        window_class* current = nullptr;  ///< Owned by the users: no global destroys a window.
        int users = 0;
    };

    struct releaser {
        void operator()(window_class*) const noexcept {
            const std::scoped_lock lock(shared().lock);
            if (--shared().users == 0) delete std::exchange(shared().current, nullptr);
        }
    };

    explicit window_class(class_registration registration)
        : registration_(std::move(registration)) {}

    static shared_state& shared() {
        static shared_state state;
        return state;
    }

    class_registration registration_;
};

}  // namespace win32
