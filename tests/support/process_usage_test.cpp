// The leak checks compare these counts before and after; a count that stood still whatever the
// process held would let every leak through.

#include "tests/support/process_usage.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "driver/win32/handle.h"
#include "driver/win32/thread.h"

namespace {

TEST(ProcessUsage, CountsWhatIsTakenAndWhatIsGivenBack) {
    const SimpleEvent stop = win32::make_event(/*auto_reset=*/false);
    // The first object with a name opens the folder of names, which the process keeps.
    const SimpleEvent first_named(CreateEventA(nullptr, TRUE, FALSE, "process_usage_test_first"));
    const struct {
        const char* what;
        std::size_t (*count)();
        std::function<std::shared_ptr<void>()> take;  ///< Gives it back when the last owner goes.
    } cases[] = {
        {"a handle", test::CountHandles,
         [] { return std::make_shared<SimpleEvent>(win32::make_event(/*auto_reset=*/false)); }},
        {"a manual-reset event, among the handles but the locks' events",
         test::CountHandlesButLockEvents,
         [] { return std::make_shared<SimpleEvent>(win32::make_event(/*auto_reset=*/false)); }},
        {"a named auto-reset event, among the handles but the locks' events",
         test::CountHandlesButLockEvents,
         [] {
             return std::make_shared<SimpleEvent>(
                 CreateEventA(nullptr, FALSE, FALSE, "process_usage_test_event"));
         }},
        {"an inheritable handle", [] { return test::InheritableHandles().size(); },
         [] {
             SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
             return std::make_shared<SimpleEvent>(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
         }},
        {"a thread", test::CountThreads,
         [&] {
             auto thread = std::make_unique<FunctionThread>([&] { stop.Wait(); });
             EXPECT_TRUE(thread->Start());
             return std::shared_ptr<FunctionThread>(thread.release(), [&](FunctionThread* ended) {
                 stop.Set();
                 delete ended;
                 stop.Reset();
             });
         }},
        {"a heap block", test::CountHeapBlocks,
         [] { return std::shared_ptr<void>(std::malloc(24), std::free); }},
        {"a large heap block's bytes", test::CountHeapBytes,
         [] { return std::shared_ptr<void>(std::malloc(64 << 20), std::free); }},
    };
    for (const auto& row : cases) {
        const std::size_t before = row.count();
        std::shared_ptr<void> taken = row.take();
        EXPECT_GT(row.count(), before) << row.what;
        taken.reset();
        EXPECT_EQ(row.count(), before) << row.what;
    }
}

// The first time that two threads meet at a lock, the threads library gives it an event, which
// the lock keeps until it goes: the count of the handles but the locks' events stays the same.
TEST(ProcessUsage, LeavesOutTheEventThatALockTakesWhenTwoThreadsFirstMeetThere) {
    std::mutex lock;
    std::unique_lock held(lock);
    const SimpleEvent go = win32::make_event(/*auto_reset=*/false);
    FunctionThread waiter([&] {
        go.Wait();
        const std::scoped_lock met(lock);
    });
    ASSERT_TRUE(waiter.Start());
    const std::size_t handles = test::CountHandles();
    const std::size_t counted = test::CountHandlesButLockEvents();

    go.Set();
    const ULONGLONG deadline = GetTickCount64() + 10'000;
    while (test::CountHandles() == handles && GetTickCount64() < deadline) {
    }
    EXPECT_EQ(test::CountHandles(), handles + 1);
    EXPECT_EQ(test::CountHandlesButLockEvents(), counted);
    held.unlock();
}

}  // namespace
