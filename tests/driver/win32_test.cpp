#include <cstring>

#include <gmock/gmock.h>

#include "driver/win32/lumora_util.h"
#include "driver/win32/process.h"
#include "driver/win32/registry_key.h"
#include "driver/win32/signer.h"
#include "driver/win32/thread.h"
#include "standins/client/site.h"

namespace {

TEST(Handle, ClosesItsHandleAndKeepsTheLastError) {
    SimpleEvent event = win32::make_event(/*auto_reset=*/true);
    HANDLE value = event.get();
    SetLastError(4711);
    event.reset();
    EXPECT_EQ(GetLastError(), 4711U);
    EXPECT_FALSE(SetEvent(value));
}

TEST(Thread, EndsWithWhatItsBodyReturnsOrThrows) {
    const std::pair<void (*)(), std::uint32_t> cases[] = {
        {[] {}, 0},
        {[] { throw std::uint32_t{5}; }, 5},
        {[] { throw std::runtime_error("body"); }, 0xFFFFFFFF},
    };
    for (const auto& [body, exit_code] : cases) {
        FunctionThread thread(body);
        EXPECT_FALSE(thread.Stop(true));
        ASSERT_TRUE(thread.Start());
        EXPECT_TRUE(thread.Stop(true));
        EXPECT_EQ(thread.ExitCode(), exit_code);
    }
}

TEST(Thread, DoesNotWaitForItself) {
    const SimpleEvent started = win32::make_event(/*auto_reset=*/true);
    bool stopped = true;
    FunctionThread thread([&] { stopped = started.Wait() && thread.Stop(true); });
    thread.Start();
    EXPECT_TRUE(thread.Stop(false));
    started.Set();
    thread.Stop(true);
    EXPECT_FALSE(stopped);
}

TEST(LumoraUtil, MakesDistinctUuidTexts) {
    for (const auto create : {LumoraUtil::CreateGuid, LumoraUtil::CreateRandomGuid}) {
        std::string text = create();
        EXPECT_NE(text, create());
        std::ranges::replace_if(
            text, [](char c) { return std::strchr("0123456789abcdef", c) != nullptr; }, 'x');
        EXPECT_EQ(text, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
    }
}

TEST(LumoraUtil, ConvertsToUtf8) {
    EXPECT_EQ(LumoraUtil::WideToUtf8(L"Gr\u00fc\u00dfe"),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    EXPECT_EQ(LumoraUtil::WideToUtf8(L""), "");
}

TEST(Registry, ValuesOfAnotherTypeCountAsAbsent) {
    const standin::Site site;
    const std::string times = R"(MAVMediaStream\ScreenRecording)";
    standin::WriteUserSetting(times, "small", std::uint32_t{5});
    standin::WriteUserSetting(times, "large", std::uint64_t{6});

    std::uint64_t time = 1;
    EXPECT_FALSE(LumoraUtil::GetSrNotificationTime("small", &time));
    EXPECT_EQ(time, 1U);
    EXPECT_TRUE(LumoraUtil::GetSrNotificationTime("large", &time));
    EXPECT_EQ(time, 6U);

    const auto key = win32::open_registry_key(HKEY_CURRENT_USER, R"(SOFTWARE\Norvan\)" + times);
    RegSetValueExA(key.get(), "text", 0, REG_SZ, reinterpret_cast<const BYTE*>("123"), 4);
    EXPECT_EQ(win32::query_registry_dword(key, "text", 9), 9U);
    EXPECT_EQ(win32::query_registry_dword(key, "small", 9), 5U);
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(key.delete_value_if_present("small"));
    EXPECT_EQ(win32::query_registry_dword(key, "small", 9), 9U);
}

TEST(Signer, AcceptsOnlyAnIntactSignatureWithTheName) {
    using Flaw = standin::Site::Flaw;
    const standin::Site site;
    const std::wstring path = win32::search_path(L"MavRtcEngine.exe");
    EXPECT_EQ(path, win32::full_path(L"MavRtcEngine.exe"));
    EXPECT_TRUE(verify_file_signer(path.c_str(), kRequiredSigner));

    for (const Flaw flaw : {Flaw::kMissing, Flaw::kUnsigned, Flaw::kTampered, Flaw::kMisnamed}) {
        site.Spoil("MavRtcEngine.exe", flaw);
        EXPECT_FALSE(verify_file_signer(path.c_str(), kRequiredSigner)) << static_cast<int>(flaw);
    }
    EXPECT_TRUE(verify_file_signer(path.c_str(), L"NORVAN"));
}

}  // namespace
