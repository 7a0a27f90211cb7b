#ifdef _WIN32
#include "tests/support/debugger_output.h"
#else
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif
#endif

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "driver/logging/logger.h"
#include "driver/logging/ods_log.h"
#include "driver/logging/trace.h"

namespace {

using logger::level;
using testing::ElementsAre;
using Lines = std::vector<std::string>;

class RecordingSink : public logger::LoggerSinkBase {
public:
    explicit RecordingSink(Lines& lines) : lines_(lines) {}

private:
    void write(level value, const std::string&, const std::string& tag, const std::string& message,
               time_point) override {
        lines_.push_back(tag + " " + logger::level_name(value) + " " + message);
    }

    Lines& lines_;
};

TEST(Logger, PassesWhatReachesItsThreshold) {
    const std::pair<level, Lines> cases[] = {
        {level{-1}, {"t Trace 1", "t Info 2", "t Error 3"}},
        {level::info, {"t Info 2", "t Error 3"}},
        {level{5}, {}},
    };
    for (const auto& [threshold, expected] : cases) {
        Lines lines;
        const logger::Logger log(std::make_unique<RecordingSink>(lines), "", threshold);
        log.trace("t", "%d", 1);
        log.info("t", "%d", 2);
        log.error("t", "%d", 3);
        EXPECT_EQ(lines, expected);
    }
}

TEST(Logger, KeepsItsSinkWhenGivenNoneAndWritesMessagesOfAnyLength) {
    Lines lines;
    logger::Logger log(std::make_unique<RecordingSink>(lines), "", level::info);
    EXPECT_THROW(log.set_sink(nullptr), std::invalid_argument);

    const std::string long_text(9000, 'x');
    log.info("t", "%s", long_text.c_str());
    log.info("t", "%s", "");
    EXPECT_THAT(lines, ElementsAre("t Info " + long_text, "t Info %s"));
}

TEST(Logger, NamesTheFiveLevelsAndNoOther) {
    const std::pair<int, const char*> cases[] = {
        {-1, "Unknown"}, {0, "Trace"}, {1, "Debug"},   {2, "Info"},
        {3, "Warning"},  {4, "Error"}, {5, "Unknown"}, {INT32_MIN, "Unknown"},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_STREQ(logger::level_name(level{value}), name) << value;
    }
}

TEST(Trace, EvaluatesNothingWhileNobodyListens) {
    int evaluated = 0;
    LUMORA_TRACE("%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
}

TEST(Trace, NamesTheFunctionWithoutItsTypes) {
    EXPECT_EQ(trace::qualified_name("virtual std::pair<int, int> A::B::Get(int (*)()) const"),
              "A::B::Get");
    EXPECT_EQ(trace::qualified_name("A::~A()"), "A::~A");
}

#ifndef _WIN32

// Natively, standard error stands in for a trace session, which listens from the start on. What
// the sanitizers find goes to where standard error went before.
TEST(Trace, CutsEachLineToItsSizeWhileASessionListens) {
#ifdef __SANITIZE_ADDRESS__
    static const int report = dup(STDERR_FILENO);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report)));
#endif
    setenv("LUMORA_DEBUG_OUTPUT", "1", 1);
    trace::start();
    ASSERT_TRUE(trace::enabled());
    constexpr std::size_t kLine = trace::max_line_size - 1;  // And its terminator.
    const std::string text(3 * kLine, 'x');
    const std::string name(kLine, 'n');

    testing::internal::CaptureStderr();
    trace::write(trace::severity::error, "void Pipe::Write()", "%s", text.c_str());
    trace::write(trace::severity::verbose, (name + "()").c_str(), "%s", text.c_str());
    trace::write(trace::severity::verbose, "Pipe::Pipe()", "%s and %d", "short", 7);
    LUMORA_TRACE("%s", text.c_str());
    const std::string output = testing::internal::GetCapturedStderr();
    trace::stop();
    unsetenv("LUMORA_DEBUG_OUTPUT");

    const std::string test_body =
        "{anonymous}::Trace_CutsEachLineToItsSizeWhileASessionListens_Test::TestBody: ";
    const auto line = [&](const std::string& head) {
        return head + text.substr(0, kLine - head.size()) + "\n";
    };
    EXPECT_EQ(output, line("Pipe::Write: ") + line(name.substr(0, 512) + ": ") +
                          "Pipe::Pipe: short and 7\n" + line(test_body));
    EXPECT_FALSE(trace::enabled());
}

#endif

#ifdef _WIN32

using test::DebuggerOutputOf;

TEST(DebuggerOutput, GlobalLoggerIsSilentUntilConfigured) {
    const auto lines = DebuggerOutputOf([] {
        logger::global_logger.error("early", "%s", "dropped");
        logger::configure_plugin_deployment_logger(logger::make_debug_view_sink());
        logger::global_logger.error("hardwareinfo", "%s. failed to open wmi", "query");
    });
    EXPECT_THAT(lines, ElementsAre("plugindeployment[" + std::to_string(GetCurrentThreadId()) +
                                   "].hardwareinfo Error: query. failed to open wmi"));
}

TEST(DebuggerOutput, OdsLogPrefixesTheProcessAndThreadAndAddsNoLineEnd) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%04lx.%04lx] ", GetCurrentProcessId(),
                  GetCurrentThreadId());
    const auto lines = DebuggerOutputOf([] {
        ODSLog("pipe %d", 7);
        ODSLog("pipe %d\n", 8);
        ODSLog("pipe %d\n\n", 9);
    });
    EXPECT_THAT(lines, ElementsAre(std::string(prefix) + "pipe 7", std::string(prefix) + "pipe 8\n",
                                   std::string(prefix) + "pipe 9\n\n"));
}

#endif

}  // namespace
