#include <cstring>

#include <gmock/gmock.h>

#include "driver/win32/lumora_util.h"
#include "driver/win32/process.h"
#include "driver/win32/registry_key.h"
#include "driver/win32/signer.h"
#include "driver/win32/text.h"
#include "driver/win32/thread.h"
#include "standins/client/site.h"
#include "tests/support/import_slot.h"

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

/// How the installer's database writes a product or upgrade code: the first three groups of digits
/// reversed, and the digits of the last two swapped in pairs.
std::string Packed(std::string_view code) {
    std::string digits;
    std::ranges::copy_if(code, std::back_inserter(digits), [](char c) { return c != '-'; });
    std::string packed;
    for (const auto& [at, size] : {std::pair{0, 8}, {8, 4}, {12, 4}}) {
        packed.append(digits.rbegin() + (32 - at - size), digits.rbegin() + (32 - at));
    }
    for (std::size_t at = 16; at < 32; at += 2) packed += {digits[at + 1], digits[at]};
    return packed;
}

TEST(LumoraUtil, FindsTheProductsOfAnUpgradeCode) {
    const std::string upgrade_code = "{" + LumoraUtil::CreateGuid() + "}";
    const std::wstring wide_code(upgrade_code.begin(), upgrade_code.end());
    EXPECT_FALSE(LumoraUtil::IsMsiInstalled(wide_code.c_str()));

    const std::string path =
        R"(Software\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes\)" +
        Packed(upgrade_code.substr(1, 36));
    win32::registry_key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        const std::string product = Packed(LumoraUtil::CreateGuid());
        RegSetValueExA(key.get(), product.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    }
    EXPECT_TRUE(LumoraUtil::IsMsiInstalled(wide_code.c_str()));
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
    EXPECT_FALSE(LumoraUtil::IsMsiInstalled(wide_code.c_str()));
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
    const std::wstring path = win32::sibling_path(L"MavRtcEngine.exe");
    EXPECT_EQ(path, site.Installed("MavRtcEngine.exe"));
    EXPECT_TRUE(win32::checked_file::open(path, kRequiredSigner));

    for (const Flaw flaw : {Flaw::kMissing, Flaw::kUnsigned, Flaw::kTampered, Flaw::kMisnamed}) {
        site.Spoil("MavRtcEngine.exe", flaw);
        EXPECT_FALSE(win32::checked_file::open(path, kRequiredSigner)) << static_cast<int>(flaw);
    }
    EXPECT_TRUE(win32::checked_file::open(path, L"NORVAN"));
}

TEST(Signer, GivesTheCheckedFilesOwnPath) {
    const standin::Site site;
    const std::wstring folder = site.folder().wstring() + L"\\PluginInstallDialog";
    const auto checked = win32::checked_file::open(
        folder + L"\\..\\PLUGININSTALLDIALOG\\PluginInstallDialog.exe", kRequiredSigner);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked.path(), folder + L"\\PluginInstallDialog.exe");
}

using GetFinalName = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD, DWORD);

/// What the system is made to give as the name of any open file.
std::wstring g_final_name;

DWORD WINAPI GiveFinalName(HANDLE, wchar_t* buffer, DWORD capacity, DWORD) {
    const auto size = static_cast<DWORD>(g_final_name.size());
    if (capacity <= size) return size + 1;
    g_final_name.copy(buffer, size);
    buffer[size] = L'\0';
    return size;
}

// The name that the system gives an open file is worked out apart from the open, and a link on
// the way may have been repointed in between: a name that leads to another file, or to none, is
// not the file's own.
TEST(Process, FinalPathIsOnlyANameThatLeadsToTheFileItself) {
    const standin::Site site;
    const std::wstring engine = site.Installed("MavRtcEngine.exe");
    const Handle file(CreateFileW(engine.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    const std::wstring own = win32::final_path(file.get());
    ASSERT_FALSE(own.empty());

    GetFinalName* const slot = test::ImportSlot(
        GetModuleHandleW(nullptr),
        test::SystemFunction<GetFinalName>(L"kernel32.dll", "GetFinalPathNameByHandleW"));
    ASSERT_NE(slot, nullptr);
    const test::Redirection redirection(slot, &GiveFinalName);
    const std::pair<std::wstring, std::wstring> cases[] = {
        {LR"(\\?\)" + own, own},
        {site.Installed("vcsdk.dll").wstring(), L""},
        {own + L".missing", L""},
    };
    for (const auto& [name, found] : cases) {
        g_final_name = name;
        EXPECT_EQ(win32::final_path(file.get()), found) << win32::narrow(name);
    }
}

// A path that the plain form would parse to another file keeps its prefix, as does one too long.
TEST(Process, PlainPathIsTheSameFileOrNone) {
    const std::wstring deep = std::wstring(100, L'a') + L'\\' + std::wstring(MAX_PATH - 104, L'b');
    const std::pair<std::wstring, std::wstring> cases[] = {
        {LR"(\\?\C:\a\b.exe)", LR"(C:\a\b.exe)"},
        {LR"(\\?\UNC\server\share\b.exe)", LR"(\\server\share\b.exe)"},
        {LR"(C:\a\b.exe)", LR"(C:\a\b.exe)"},
        {L"", L""},
        {LR"(\\?\C:\a\b.\c.exe)", LR"(\\?\C:\a\b.\c.exe)"},
        {LR"(\\?\C:\a\b.exe )", LR"(\\?\C:\a\b.exe )"},
        {LR"(\\?\C:\a\nul)", LR"(\\?\C:\a\nul)"},
        {LR"(\\?\C:\a/b.exe)", LR"(\\?\C:\a/b.exe)"},
        {LR"(\\?\Volume{0}\b.exe)", LR"(\\?\Volume{0}\b.exe)"},
        {LR"(\\?\C:\)" + deep.substr(1), LR"(C:\)" + deep.substr(1)},
        {LR"(\\?\C:\)" + deep, LR"(\\?\C:\)" + deep},
    };
    for (const auto& [path, plain] : cases) EXPECT_EQ(win32::plain_path(path), plain);
}

}  // namespace
