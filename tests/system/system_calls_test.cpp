#include <windows.h>

#include <rpc.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <regex>

#include "tests/support/process_usage.h"
#include "tests/system/failing_call.h"
#include "tests/system/session.h"

namespace {

using testing::IsEmpty;

using test::Fail;
using test::Failing;

/// The calls of the driver's that have been made to fail.
std::atomic<int>& g_failed = test::failed_calls;

/// The configuration's write; the pipes' writes overlap.
bool Unoverlapped(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED overlapped) {
    return overlapped == nullptr;
}

/// The open of a checked file's own path, which asks for no access.
bool OpensWithoutAccess(LPCWSTR, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    return access == 0;
}

/// The list's making, after the query of its size.
bool MakesTheList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD, DWORD, PSIZE_T) {
    return list != nullptr;
}

/// The events of a pipe, where those of the audio ring have names.
bool Unnamed(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR name) {
    return name == nullptr;
}

bool Named(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR name) {
    return name != nullptr;
}

/// What the engine's context comes to when the call fails.
enum class Outcome {
    kFailed,          ///< The create answers 0x81, the host hears 0x81, no engine is left.
    kNoSecondSecret,  ///< The engine runs, and its first secret gets nobody the second.
    kNoRing,          ///< The engine runs, and its audio ring is refused.
    kUnforeseenRing,  ///< The engine gets its ring, under a name that nobody can foretell.
};

struct Case {
    const char* call;
    Failing fail;
    Outcome outcome;
};

class FailingCall : public Session {
protected:
    /// What the driver answers to the text shown for the first secret of that process: the second
    /// secret, or "untouched".
    std::string SecondSecret(std::uint32_t process_id, const char* shown) {
        struct {
            std::uint32_t process_id;
            char shown[128] = "";
            char answer[128] = "untouched";
            std::uint32_t matched = 0;
        } exchange{process_id};
        lstrcpynA(exchange.shown, shown, sizeof exchange.shown);
        client_.Set(0x4a, &exchange, sizeof exchange);
        return exchange.answer;
    }
};

// Each failure leaves what the driver holds as it was, and the next engine starts as if none had
// been. The first signer check in a process opens the system's certificate stores and keeps them,
// and the first refused request keeps two handles of the system's: so the test counts from then.
// A lock of the driver's or of the stand-ins' that two threads first meet at in some row takes an
// event that it keeps, so those events are not counted.
TEST_F(FailingCall, FailsOnlyWhatNeedsItAndLeavesNothingBehind) {
    const std::regex ring_name(
        "SysAudShmMavRtcEngine_[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}_\\d+");
    const Case cases[] = {
        {"GetFinalPathNameByHandleW",
         Fail<decltype(&GetFinalPathNameByHandleW)>(L"kernel32.dll", "GetFinalPathNameByHandleW",
                                                    0),
         Outcome::kFailed},
        {"CreateFileW of the engine's own path",
         Fail<decltype(&CreateFileW)>(L"kernel32.dll", "CreateFileW", INVALID_HANDLE_VALUE, 1,
                                      &OpensWithoutAccess),
         Outcome::kFailed},
        {"GetFileInformationByHandle of the engine's file",
         Fail<decltype(&GetFileInformationByHandle)>(L"kernel32.dll", "GetFileInformationByHandle",
                                                     FALSE),
         Outcome::kFailed},
        {"ConvertStringSecurityDescriptorToSecurityDescriptorA",
         Fail<decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorA)>(
             L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorA", FALSE),
         Outcome::kFailed},
        {"CreatePipe", Fail<decltype(&CreatePipe)>(L"kernel32.dll", "CreatePipe", FALSE),
         Outcome::kFailed},
        {"SetHandleInformation of the input's write end",
         Fail<decltype(&SetHandleInformation)>(L"kernel32.dll", "SetHandleInformation", FALSE),
         Outcome::kFailed},
        {"SetHandleInformation of the input's read end",
         Fail<decltype(&SetHandleInformation)>(L"kernel32.dll", "SetHandleInformation", FALSE, 2),
         Outcome::kFailed},
        {"CreateNamedPipeA",
         Fail<decltype(&CreateNamedPipeA)>(L"kernel32.dll", "CreateNamedPipeA",
                                           INVALID_HANDLE_VALUE),
         Outcome::kFailed},
        {"CreateEventA of the pipe's reads",
         Fail<decltype(&CreateEventA)>(L"kernel32.dll", "CreateEventA", HANDLE{}, 1, &Unnamed),
         Outcome::kFailed},
        {"CreateEventA of the pipe's writes",
         Fail<decltype(&CreateEventA)>(L"kernel32.dll", "CreateEventA", HANDLE{}, 2, &Unnamed),
         Outcome::kFailed},
        {"InitializeProcThreadAttributeList of the inherited handles",
         Fail<decltype(&InitializeProcThreadAttributeList)>(
             L"kernel32.dll", "InitializeProcThreadAttributeList", FALSE, 1, &MakesTheList),
         Outcome::kFailed},
        {"UpdateProcThreadAttribute of the inherited handles",
         Fail<decltype(&UpdateProcThreadAttribute)>(L"kernel32.dll", "UpdateProcThreadAttribute",
                                                    FALSE),
         Outcome::kFailed},
        {"CreateProcessW",
         Fail<decltype(&CreateProcessW)>(L"kernel32.dll", "CreateProcessW", FALSE),
         Outcome::kFailed},
        {"WriteFile of the configuration",
         Fail<decltype(&WriteFile)>(L"kernel32.dll", "WriteFile", FALSE, 1, &Unoverlapped),
         Outcome::kFailed},
        {"UuidCreate of the first secret",
         Fail<decltype(&UuidCreate)>(L"rpcrt4.dll", "UuidCreate", RPC_S_UUID_NO_ADDRESS),
         Outcome::kNoSecondSecret},
        {"CreateFileMappingA",
         Fail<decltype(&CreateFileMappingA)>(L"kernel32.dll", "CreateFileMappingA", HANDLE{}),
         Outcome::kNoRing},
        {"MapViewOfFile",
         Fail<decltype(&MapViewOfFile)>(L"kernel32.dll", "MapViewOfFile", LPVOID{}),
         Outcome::kNoRing},
        {"CreateMutexA", Fail<decltype(&CreateMutexA)>(L"kernel32.dll", "CreateMutexA", HANDLE{}),
         Outcome::kNoRing},
        {"CreateEventA of the ring",
         Fail<decltype(&CreateEventA)>(L"kernel32.dll", "CreateEventA", HANDLE{}, 1, &Named),
         Outcome::kNoRing},
        {"UuidCreate of the ring's name",
         Fail<decltype(&UuidCreate)>(L"rpcrt4.dll", "UuidCreate", RPC_S_UUID_NO_ADDRESS),
         Outcome::kUnforeseenRing},
    };
    Connect();
    StartEngine(1);
    ASSERT_EQ(host_.Destroy(1), 0U);
    SecondSecret(0, "");
    ASSERT_TRUE(standin::AllEnd(standin::RunningEnginesBut({})));

    std::uint32_t context = 1;
    for (const auto& [call, fail, outcome] : cases) {
        SCOPED_TRACE(call);
        const std::size_t handles = test::CountHandlesButLockEvents();
        const std::size_t threads = test::CountThreads();
        const std::vector<DWORD> engines = standin::RunningEnginesBut({});
        g_failed = 0;
        ++context;
        switch (outcome) {
        case Outcome::kFailed: {
            const auto failure = fail();
            const std::uint32_t created = host_.Create(context, Host::kEngine);
            EXPECT_EQ(created, 0x81U);
            // An engine that started all the same would fail its context only when it ended.
            if (created == 0) {
                host_.Destroy(context);
            } else {
                EXPECT_EQ(host_.AwaitStatus(context), 0x81U);
            }
            break;
        }
        case Outcome::kNoSecondSecret: {
            std::optional<RemoteEngine> engine;
            {
                const auto failure = fail();
                engine.emplace(host_, context);
            }
            engine->AwaitStart();
            ASSERT_THAT(engine->configuration, testing::SizeIs(5));
            EXPECT_THAT(engine->configuration[1], IsEmpty());
            EXPECT_EQ(SecondSecret(engine->process_id, ""), "untouched");
            EXPECT_EQ(host_.Destroy(context), 0U);
            break;
        }
        case Outcome::kNoRing:
        case Outcome::kUnforeseenRing: {
            const RemoteEngine engine = StartEngine(context);
            {
                const auto failure = fail();
                const std::string answer = engine.AskAudioService("connect");
                if (outcome == Outcome::kNoRing) {
                    EXPECT_EQ(answer, "refused");
                } else {
                    EXPECT_TRUE(std::regex_search(answer, ring_name)) << answer;
                }
            }
            EXPECT_TRUE(Echoes(context));
            EXPECT_THAT(engine.AttachRing(), testing::ContainsRegex("SysAudShmMavRtcEngine_"));
            EXPECT_EQ(host_.Destroy(context), 0U);
            break;
        }
        }
        EXPECT_GE(g_failed, 1);
        EXPECT_TRUE(standin::AllEnd(standin::RunningEnginesBut(engines), standin::kEngineEnd));
        EXPECT_EQ(host_.Unread(), 0U);
        EXPECT_EQ(test::CountHandlesButLockEvents(), handles);
        EXPECT_EQ(test::CountThreads(), threads);

        ++context;
        StartEngine(context);
        EXPECT_TRUE(Echoes(context));
        EXPECT_EQ(host_.Destroy(context), 0U);
        EXPECT_TRUE(standin::AllEnd(standin::RunningEnginesBut(engines), standin::kEngineEnd));
    }
}

/// The value that says whether the driver brings the host's audio, read at each open.
bool ReadsTheAudioSetting(HKEY, LPCSTR name, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
    return name && lstrcmpA(name, "EnableSystemAudio") == 0;
}

// Only a setting that reads as 0 turns the host's audio off: one that cannot be read leaves it on.
TEST_F(FailingCall, ASettingThatCannotBeReadLeavesTheAudioOn) {
    standin::WriteUserSetting("MAVMediaStream", "EnableSystemAudio", 0U);
    {
        const auto failure = Fail<decltype(&RegQueryValueExA)>(L"advapi32.dll", "RegQueryValueExA",
                                                               LSTATUS{ERROR_NOT_ENOUGH_MEMORY}, 1,
                                                               &ReadsTheAudioSetting)();
        g_failed = 0;
        Connect();
        EXPECT_EQ(g_failed, 1);
    }
    EXPECT_NE(GetModuleHandleA("mirpc.dll"), nullptr);
    client_.Close();

    Connect();
    EXPECT_EQ(GetModuleHandleA("mirpc.dll"), nullptr);
}

// A notice that cannot be shown is skipped: the engine goes on, the notice's thread ends and its
// class is not left behind, and the next one that is due is shown.
TEST_F(FailingCall, SkipsANoticeThatCannotBeShown) {
    constexpr char kTimesPath[] = R"(SOFTWARE\Norvan\MAVMediaStream\ScreenRecording)";
    const auto forget_the_time = [&] {
        const LSTATUS status = RegDeleteKeyValueA(HKEY_CURRENT_USER, kTimesPath, "desktop-1");
        ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    };
    const auto class_left = [] {
        WNDCLASSA description;
        return GetClassInfoA(GetModuleHandleA(nullptr), "pelorin_Notification", &description) != 0;
    };
    const struct {
        const char* call;
        Failing fail;
    } cases[] = {
        {"RegisterClassExW",
         Fail<decltype(&RegisterClassExW)>(L"user32.dll", "RegisterClassExW", ATOM{})},
        {"CreateWindowExW",
         Fail<decltype(&CreateWindowExW)>(L"user32.dll", "CreateWindowExW", HWND{})},
    };
    forget_the_time();
    Connect();
    StartEngine().ReportScreenRecording();
    host_.WaitUntil([] { return standin::FindNotice(); }, "notice");
    client_.Close();

    for (const auto& [call, fail] : cases) {
        SCOPED_TRACE(call);
        forget_the_time();
        const std::size_t threads = test::CountThreads();
        Connect();
        {
            // With no time stored, the next report finds the notice due again in the same open.
            const auto unstored = Fail<decltype(&RegCreateKeyExA)>(
                L"advapi32.dll", "RegCreateKeyExA", LSTATUS{ERROR_ACCESS_DENIED})();
            const RemoteEngine engine = StartEngine();
            const std::size_t running = test::CountThreads();
            {
                const auto failure = fail();
                g_failed = 0;
                engine.ReportScreenRecording();
                host_.WaitUntil([] { return g_failed >= 2; }, "the failing call");
            }
            host_.WaitUntil([&] { return test::CountThreads() == running; }, "end of the notice");
            EXPECT_EQ(standin::FindNotice(), nullptr);
            EXPECT_TRUE(Echoes(1));

            engine.ReportScreenRecording();
            host_.WaitUntil([] { return standin::FindNotice(); }, "the next notice");
        }
        client_.Close();
        EXPECT_FALSE(class_left());
        EXPECT_EQ(test::CountThreads(), threads);
    }
}

}  // namespace
