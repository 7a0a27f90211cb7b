#include "driver/win32/message_window.h"

#include <algorithm>

namespace win32 {

message_window& message_window::operator=(message_window&& other) noexcept {
    if (this != &other) {
        tasks_ = std::move(other.tasks_);
        user_window::operator=(std::move(other));
    }
    return *this;
}

void message_window::post_task(std::function<void()> task) {
    task_list posted;
    posted.push_back(std::move(task));

    const std::scoped_lock lock(tasks_mutex_);
    if (post(run_task_message, 0, reinterpret_cast<LPARAM>(&posted.front()))) {
        tasks_.splice(tasks_.end(), posted);
    }
}

void message_window::destroy() noexcept {
    // On its own thread the window is destroyed while still owned, for the class's destroy handler.
    window::destroy();
    detach();

    task_list dropped;
    const std::scoped_lock lock(tasks_mutex_);
    window::operator=(window());
    dropped.swap(tasks_);
}

LRESULT message_window::handle_message(const message& received, bool& handled) {
    if (received.id != run_task_message) return 0;
    handled = true;

    task_list due;
    {
        const std::scoped_lock lock(tasks_mutex_);
        const auto task = std::ranges::find_if(tasks_, [&](const auto& waiting) {
            return reinterpret_cast<LPARAM>(&waiting) == received.lparam;
        });
        if (task == tasks_.end()) return 0;
        due.splice(due.end(), tasks_, task);
    }
    due.front()();
    return 0;
}

}  // namespace win32
