#include <gmock/gmock.h>

#include "driver/win32/message_window.h"
#include "driver/win32/thread.h"
#include "driver/win32/window_class.h"
#include "tests/support/posts_taken_first.h"

namespace {

using testing::ElementsAre;
using Class = win32::window_class<win32::message_window>;

constexpr char kClassName[] = "test_message_window";

class MessageWindow : public testing::Test {
protected:
    std::shared_ptr<Class> SharedClass() {
        return Class::instance([this] {
            WNDCLASSEXA description{};
            description.cbSize = sizeof description;
            description.lpfnWndProc = win32::window_procedure;
            description.lpszClassName = kClassName;
            return Class::register_class(description,
                                         [this](long value) { seen_.push_back(value); });
        });
    }

    win32::message_window NewWindow() { return class_->new_instance(nullptr, "test", SW_HIDE); }

    void Post(win32::message_window& window, long value) {
        window.post_task([this, value, held = held_] { seen_.push_back(value); });
    }

    static void Pump() {
        for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
            DispatchMessageW(&message);
        }
    }

    static bool ClassExists() {
        WNDCLASSA description;
        return GetClassInfoA(GetModuleHandleA(nullptr), kClassName, &description);
    }

    std::vector<long> seen_;
    const std::shared_ptr<int> held_ = std::make_shared<int>();  ///< Shared by living tasks.
    std::shared_ptr<Class> class_ = SharedClass();
};

TEST_F(MessageWindow, RunsItsOwnTasksInOrderAndNothingElse) {
    win32::message_window first = NewWindow();
    Post(first, 1);
    win32::message_window window = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(window.class_name(), kClassName);

    FunctionThread poster([&] { Post(window, 2); });
    poster.Start();
    poster.Stop(true);
    window.post_task([] { throw std::runtime_error("task"); });
    window.post_task(nullptr);
    window.post(WM_USER, 0, 0x1234);
    Post(window, 3);
    Pump();
    EXPECT_THAT(seen_, ElementsAre(1, 2, 3));
    EXPECT_EQ(held_.use_count(), 1);
    window.destroy();
}

// The window's thread may take the message of a task that another thread posts before the poster
// has gone on from posting it.
TEST_F(MessageWindow, RunsATaskThatAnotherThreadPostsHoweverSoonItsMessageIsTaken) {
    constexpr long kTasks = 5;
    win32::message_window window = NewWindow();
    const test::PostsTakenFirst taken_first(GetModuleHandleW(nullptr),
                                            win32::message_window::run_task_message);
    for (long task = 0; task < kTasks; ++task) {
        const SimpleEvent posted = win32::make_event(/*auto_reset=*/false);
        FunctionThread poster([&] {
            Post(window, task);
            posted.Set();
        });
        ASSERT_TRUE(poster.Start());
        HANDLE done = posted.get();
        while (MsgWaitForMultipleObjects(1, &done, FALSE, 60'000, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
            Pump();
        }
        Pump();
        EXPECT_TRUE(poster.Stop(true));
    }
    EXPECT_EQ(taken_first.Reached(), kTasks);
    EXPECT_THAT(seen_, ElementsAre(0, 1, 2, 3, 4));
    EXPECT_EQ(held_.use_count(), 1);
    window.destroy();
}

TEST_F(MessageWindow, TellsItsTitleWithinTheCallersBuffer) {
    win32::message_window window = NewWindow();
    std::string title(12, '.');
    GetWindowTextA(window.handle(), title.data(), 5);
    EXPECT_EQ(title, std::string("test\0.......", 12));
    window.destroy();
}

TEST_F(MessageWindow, FreesTasksThatCanNeverRun) {
    win32::message_window window = NewWindow();
    window.exchange_slot_value(77);
    Post(window, 1);
    window.destroy();
    Post(window, 2);
    win32::message_window none;
    Post(none, 3);

    EXPECT_EQ(held_.use_count(), 1);
    Pump();
    EXPECT_THAT(seen_, ElementsAre(77));  // From the class's destroy handler.
}

TEST_F(MessageWindow, TheClassIsSharedAndLivesAsLongAsItsUsers) {
    auto second = SharedClass();
    EXPECT_EQ(second, class_);
    class_.reset();
    EXPECT_TRUE(ClassExists());
    second.reset();
    EXPECT_FALSE(ClassExists());
    class_ = SharedClass();
    EXPECT_TRUE(ClassExists());
}

TEST_F(MessageWindow, CanBeTornDownOnAnotherThreadAndMadeAgain) {
    win32::message_window old = NewWindow();
    HWND old_handle = old.handle();
    Post(old, 1);
    FunctionThread teardown([&] {
        old.destroy();
        class_.reset();
    });
    teardown.Start();
    teardown.Stop(true);
    EXPECT_NE(GetWindowLongA(old_handle, GWLP_WNDPROC),
              reinterpret_cast<long>(win32::window_procedure));

    class_ = SharedClass();
    win32::message_window window = NewWindow();
    Post(window, 2);
    Pump();
    EXPECT_THAT(seen_, ElementsAre(2));
    EXPECT_FALSE(IsWindow(old_handle));
    window.destroy();
    class_.reset();
    EXPECT_FALSE(ClassExists());
}

TEST_F(MessageWindow, TeardownWaitsForARunningTask) {
    win32::message_window window = NewWindow();
    FunctionThread teardown([&] { window.destroy(); });
    window.post_task([&] {
        teardown.Start();
        Sleep(200);
        EXPECT_EQ(teardown.ExitCode(), STILL_ACTIVE);
    });
    Pump();
    EXPECT_TRUE(teardown.Stop(true));
    Pump();
}

}  // namespace
