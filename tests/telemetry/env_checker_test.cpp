#include "telemetry/utility/env_checker.h"

#include <shlobj.h>

#include <cwchar>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>

#include "standins/analytics/staged_key.h"
#include "tests/telemetry/thread_state.h"

namespace NorvanUtility {
namespace {

using standin::StagedKey;

struct Process {
    enum Kind { kOrdinary, kElevated, kCannotBeOpened, kWithoutToken };
    const wchar_t* name;
    Kind kind;
};

/// A made-up list of processes. Real events play their handles and tokens, so that these can be
/// closed and counted.
struct StagedProcesses : NrvSecurityTokenApiWrapper {
    explicit StagedProcesses(std::vector<Process> list) : processes(std::move(list)) {}

    BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) override {
        next = 0;
        return Process32NextW(snapshot, entry);
    }
    BOOL Process32NextW(HANDLE, PROCESSENTRY32W* entry) override {
        if (next == processes.size()) return FALSE;
        std::wcscpy(entry->szExeFile, processes[next].name);
        entry->th32ProcessID = next++;
        return TRUE;
    }
    HANDLE OpenProcess(DWORD, BOOL, DWORD id) override {
        opened = id;
        return processes[id].kind == Process::kCannotBeOpened ? nullptr : NewHandle();
    }
    BOOL OpenProcessToken(HANDLE, DWORD, HANDLE* token) override {
        if (processes[opened].kind == Process::kWithoutToken) return FALSE;
        *token = NewHandle();
        owner_of_token[*token] = opened;
        return TRUE;
    }
    BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS, void* buffer, DWORD,
                             DWORD*) override {
        *static_cast<DWORD*>(buffer) = processes[owner_of_token[token]].kind == Process::kElevated;
        return TRUE;
    }
    BOOL GetVersionExW(OSVERSIONINFOW* version) override {
        version->dwPlatformId = VER_PLATFORM_WIN32_NT;
        version->dwMajorVersion = major_version;
        return TRUE;
    }
    static HANDLE NewHandle() { return win32::make_event(false).release(); }

    std::vector<Process> processes;
    std::map<HANDLE, int> owner_of_token;
    DWORD major_version = 6;
    DWORD next = 0;
    DWORD opened = 0;
};

struct EnvCheckerTest : test::TidyTest {
    EnvChecker checker;
};

TEST_F(EnvCheckerTest, PrefersTheFirstShellThatIsNotElevated) {
    constexpr Process kShell{L"Explorer.EXE", Process::kOrdinary};
    constexpr Process kElevated{L"explorer.exe", Process::kElevated};
    constexpr Process kClosed{L"explorer.exe", Process::kCannotBeOpened};
    constexpr Process kTokenless{L"explorer.exe", Process::kWithoutToken};
    constexpr Process kOther{L"explorer.exe.bak", Process::kOrdinary};
    constexpr int kNone = -1;
    const std::tuple<std::vector<Process>, DWORD, int> cases[] = {
        {{kOther, kElevated, kShell, kShell}, 6, 2},
        {{kElevated, kElevated, kClosed}, 10, 1},
        {{kElevated, kShell}, 5, 0},
        {{kTokenless, kShell}, 6, 1},
        {{kElevated, kTokenless}, 6, kNone},
        {{}, 6, kNone},
    };
    test::ExpectNoHandleLeak([&] {
        for (const auto& [processes, major_version, expected] : cases) {
            auto api = std::make_unique<StagedProcesses>(processes);
            StagedProcesses& staged = *api;
            staged.major_version = major_version;
            const Handle token = checker.SetSecurityTokenApi(std::move(api)).GetExplorerToken();
            EXPECT_EQ(token ? staged.owner_of_token.at(token.get()) : kNone, expected);
        }
    });
}

TEST_F(EnvCheckerTest, FindsTheRealShellInItsOwnSessionOnly) {
    test::StartShell();
    test::ExpectNoHandleLeak([&] {
        EXPECT_TRUE(checker.GetExplorerToken());
        EXPECT_TRUE(checker.GetExplorerTokenInSession(IEnvChecker::kCurrentSession));
        EXPECT_FALSE(checker.GetExplorerTokenInSession(4711));
    });
}

TEST_F(EnvCheckerTest, TellsLocalSystemFromAUser) {
    test::ExpectNoHandleLeak([&] { EXPECT_FALSE(checker.IsProcessLocalSystem()); });
    EXPECT_FALSE(checker.IsTokenLocalSystem(nullptr));

    struct AsLocalSystem : NrvSecurityTokenApiWrapper {
        BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what, void* buffer,
                                 DWORD size, DWORD* returned) override {
            if (!::GetTokenInformation(token, what, buffer, size, returned)) return FALSE;
            static_cast<TOKEN_USER*>(buffer)->User.Sid = &sid;
            return TRUE;
        }
        SID sid{SID_REVISION, 1, {SECURITY_NT_AUTHORITY}, {SECURITY_LOCAL_SYSTEM_RID}};
    };
    checker.SetSecurityTokenApi(std::make_unique<AsLocalSystem>());
    EXPECT_TRUE(checker.IsProcessLocalSystem());
}

TEST_F(EnvCheckerTest, AgreesWithTheSystemAboutThisProcess) {
    EXPECT_TRUE(checker.IsVistaOrLater());
    EXPECT_EQ(checker.IsUserAdministrator(), IsUserAnAdmin() != FALSE);
    EXPECT_FALSE(checker.IsTokenElevated(nullptr));

    DWORD elevated = 0, size = sizeof elevated;
    GetTokenInformation(test::ProcessToken().get(), TokenElevation, &elevated, size, &size);
    EXPECT_EQ(checker.IsProcessElevated(), elevated != 0);

    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    DWORD error = 1;
    EXPECT_EQ(checker.IsWow64(&error), wow64 != FALSE);
    EXPECT_EQ(error, 0U);

    // Later calls give the same answer, without asking again.
    struct Forgetful : NrvSecurityTokenApiWrapper {
        FARPROC GetProcAddress(HMODULE, LPCSTR) override { return ++lookups, nullptr; }
        int lookups = 0;
    };
    auto api = std::make_unique<Forgetful>();
    const Forgetful& forgetful = *api;
    checker.SetSecurityTokenApi(std::move(api));
    error = 1;
    EXPECT_EQ(checker.IsWow64(&error), wow64 != FALSE);
    EXPECT_EQ(error, 0U);
    EXPECT_EQ(forgetful.lookups, 0);

    EXPECT_NE(checker.LoadUserHive(L"LumoraTest", L"C:\\no such hive"), ERROR_SUCCESS);
    EXPECT_NE(checker.UnloadUserHive(L"LumoraTest"), ERROR_SUCCESS);
}

TEST_F(EnvCheckerTest, KnowsTheArchitecturesWithoutTheNativeCallToo) {
    struct OldSystem : NrvSecurityTokenApiWrapper {
        FARPROC GetProcAddress(HMODULE, LPCSTR) override { return nullptr; }
        void GetSystemInfo(SYSTEM_INFO* system) override { system->wProcessorArchitecture = code; }
        WORD code = 0;
    } system;
    for (const WORD code : {WORD{0}, WORD{6}, WORD{9}, WORD{12}}) {
        system.code = code;
        EXPECT_EQ(checker.IsOs64Bit(system), code == 6 || code == 9);
        EXPECT_EQ(checker.IsOsArm64(system), code == 12);
    }
}

TEST_F(EnvCheckerTest, RevertsRedirectionOnceAndOnlyAfterDisablingIt) {
    static std::vector<void*> reverted;
    struct Wow64 : NrvSecurityTokenApiWrapper {
        static BOOL WINAPI Disable(void** saved) { return *saved = &reverted, TRUE; }
        static BOOL WINAPI Revert(void* saved) { return reverted.push_back(saved), TRUE; }
        FARPROC GetProcAddress(HMODULE, LPCSTR name) override {
            const bool disable = name == std::string("Wow64DisableWow64FsRedirection");
            return reinterpret_cast<FARPROC>(disable ? reinterpret_cast<void*>(Disable)
                                                     : reinterpret_cast<void*>(Revert));
        }
    };
    reverted.clear();
    checker.SetSecurityTokenApi(std::make_unique<Wow64>());
    checker.RevertFsRedirection();
    checker.DisableFsRedirection();
    checker.RevertFsRedirection();
    checker.RevertFsRedirection();
    EXPECT_THAT(reverted, testing::ElementsAre(&reverted));
}

TEST_F(EnvCheckerTest, ComparesTheNumbersThatBothVersionsHave) {
    const std::tuple<const wchar_t*, const wchar_t*, int> cases[] = {
        {L"1.2", L"1.2.3", 0}, {L"1.10", L"1.9", 1}, {L"2", L"10", -1},    {L"1", L"", 1},
        {L"", L"", 0},         {L"1.a", L"1.0", 0},  {L"1..3", L"1.2", 1}, {L"0.5", L".", 0},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(checker.CompareVersions(a, b), order) << testing::PrintToString(a);
        EXPECT_EQ(checker.CompareVersions(b, a), -order);
    }
}

TEST_F(EnvCheckerTest, ReadsRuntimeVersionsWithoutALeadingLowerCaseV) {
    const std::wstring runtimes = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
    StagedKey x86_key(HKEY_LOCAL_MACHINE, runtimes + L"x86");
    StagedKey x64_key(HKEY_LOCAL_MACHINE, runtimes + L"x64");
    x86_key.SetText(L"version", L"v14.1");
    x64_key.SetText(L"version", L"V14.2");
    std::wstring x86, x64, arm64 = L"old";
    checker.GetVcRuntimeVersions(x86, x64, arm64);
    EXPECT_EQ(std::tuple(x86, x64, arm64), std::tuple(L"14.1", L"V14.2", L""));
}

TEST_F(EnvCheckerTest, FindsTheHighestDotNetVersionOneOrTwoLevelsDown) {
    const std::wstring ndp = L"Software\\Microsoft\\NET Framework Setup\\NDP\\";
    StagedKey v70(HKEY_LOCAL_MACHINE, ndp + L"v70");
    StagedKey hidden(HKEY_LOCAL_MACHINE, ndp + L"v70\\Setup");
    v70.SetText(L"Version", L"70.1");
    hidden.SetText(L"Version", L"99.0");
    EXPECT_EQ(checker.GetDotNetFrameworkVersion(), L"70.1");

    StagedKey full(HKEY_LOCAL_MACHINE, ndp + L"v80\\Full");
    StagedKey lower(HKEY_LOCAL_MACHINE, ndp + L"v80\\Later");
    full.SetText(L"Version", L"80.10");
    lower.SetText(L"Version", L"80.9");
    test::ExpectNoHandleLeak([&] { EXPECT_EQ(checker.GetDotNetFrameworkVersion(), L"80.10"); });

    StagedKey host(HKEY_LOCAL_MACHINE,
                   L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x86\\sharedhost");
    host.SetText(L"Version", L"8.0.1");
    EXPECT_EQ(checker.GetDotNetSharedHostVersion(), L"8.0.1");
    host.SetText(L"Version", std::wstring(130, L'9'));
    EXPECT_EQ(checker.GetDotNetSharedHostVersion(), L"");
}

}  // namespace
}  // namespace NorvanUtility
