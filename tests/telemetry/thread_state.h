#pragma once

#include <windows.h>

#include <objbase.h>

#include <cstddef>

#include <gmock/gmock.h>

#include "driver/win32/handle.h"
#include "telemetry/utility/env_checker.h"
#include "tests/support/process_usage.h"

namespace test {

/// Empty when the thread does not impersonate.
inline Handle ThreadToken() {
    Handle token;
    OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put());
    return token;
}

inline Handle ProcessToken() {
    Handle token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put());
    return token;
}

/// Wine runs explorer.exe only once a program asks for the desktop.
inline void StartShell() {
    GetDesktopWindow();
}

inline bool ThreadUsesCom() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier));
}

/// After each test, the thread must be as the client would want it back.
class TidyTest : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(ThreadToken());
        EXPECT_FALSE(ThreadUsesCom());
    }
};

/// Runs `work` three times; the first lets the system set up what it keeps.
template <class Work>
void ExpectNoHandleLeak(Work work) {
    work();
    const std::size_t before = CountHandles();
    work();
    work();
    EXPECT_EQ(CountHandles(), before);
}

/// A process and a desktop that Wine cannot stage.
template <bool kLocalSystem, bool kHasShell>
struct StagedChecker : NorvanUtility::EnvChecker {
    static std::unique_ptr<IEnvChecker> Make() { return std::make_unique<StagedChecker>(); }

    bool IsProcessLocalSystem() override { return kLocalSystem; }
    Handle GetExplorerToken() override { return kHasShell ? ProcessToken() : Handle(); }
};

using UserWithoutShell = StagedChecker<false, false>;
using ServiceWithoutShell = StagedChecker<true, false>;
using ServiceWithShell = StagedChecker<true, true>;

}  // namespace test
