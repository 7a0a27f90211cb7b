// The leak checks compare these counts before and after; a count that stood still whatever the
// process held would let every leak through.

#include "tests/support/process_usage.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "driver/win32/handle.h"
#include "driver/win32/thread.h"

namespace {

TEST(ProcessUsage, CountsWhatIsTakenAndWhatIsGivenBack) {
    const SimpleEvent stop = win32::make_event(/*auto_reset=*/false);
    const struct {
        const char* what;
        std::size_t (*count)();
        std::function<std::shared_ptr<void>()> take;  ///< Gives it back when the last owner goes.
    } cases[] = {
        {"a handle", test::CountHandles,
         [] { return std::make_shared<SimpleEvent>(win32::make_event(/*auto_reset=*/false)); }},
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

}  // namespace
