#pragma once

#include <functional>
#include <list>
#include <mutex>

#include "driver/win32/critical_section.h"
#include "driver/win32/window.h"

namespace win32 {

/// A hidden window that runs tasks on the thread that created it, in the order posted.
class message_window final : public user_window {
public:
    static constexpr UINT run_task_message = WM_USER;

    using user_window::user_window;
    message_window() = default;
    message_window(message_window&& other) noexcept { *this = std::move(other); }
    message_window& operator=(message_window&& other) noexcept;
    ~message_window() override { detach(); }

    /// For any thread. A task that cannot be posted, or that is still waiting when the window is
    /// destroyed, is freed without being run.
    void post_task(std::function<void()> task);

    /// For any thread. Once it returns no task starts, and none is running on another thread.
    void destroy() noexcept;

private:
    using task_list = std::list<std::function<void()>>;

    LRESULT handle_message(const message& received, bool& handled) override;

    /// Any program can post the message, so its pointer is only ever compared with these.
    task_list tasks_;
    nrvb::CriticalSection tasks_mutex_;
};

}  // namespace win32
