#include "telemetry/utility/reg_util.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <gmock/gmock.h>

#include "standins/analytics/staged_key.h"
#include "telemetry/utility/debug_trace.h"
#include "telemetry/utility/registry.h"
#include "telemetry/utility/text.h"
#include "tests/support/debugger_output.h"
#include "tests/telemetry/thread_state.h"

namespace NorvanUtility {
namespace {

using namespace std::string_view_literals;
using standin::StagedKey;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

constexpr wchar_t kKey[] = L"Software\\LumoraTest";
constexpr wchar_t kChild[] = L"Software\\LumoraTest\\Child";
constexpr DWORD kSeven = 7;

auto BytesOf(std::wstring_view text) {
    return std::as_bytes(std::span(text));
}

/// The real registry, but for what a test makes it refuse.
struct WatchedApi : NrvRegistryUtilApiWrapper {
    LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                          HKEY* result) override {
        last_access = access;
        return ::RegOpenKeyExW(key, sub_key, options, access, result);
    }
    LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                             DWORD* size) override {
        read_impersonating = static_cast<bool>(test::ThreadToken());
        return ::RegQueryValueExW(key, name, reserved, type, data, size);
    }
    LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size) override {
        return refuse_writes ? ERROR_ACCESS_DENIED
                             : ::RegSetValueExW(key, name, reserved, type, data, size);
    }

    REGSAM last_access = 0;
    bool read_impersonating = false;
    bool refuse_writes = false;
};

struct RegUtilTest : test::TidyTest {
    std::unique_ptr<WatchedApi> owned_api = std::make_unique<WatchedApi>();
    WatchedApi& api = *owned_api;
    RegUtil util{std::move(owned_api)};
    StagedKey user{HKEY_CURRENT_USER, kKey};
    StagedKey machine{HKEY_LOCAL_MACHINE, kKey};
};

TEST_F(RegUtilTest, ReadsTextsWithinTheirSize) {
    const std::wstring longest(520, L'x');
    user.SetText(L"plain", L" text ");
    user.SetText(L"empty", L"");
    user.SetBytes(L"no data", REG_SZ, {});
    user.SetBytes(L"full", REG_BINARY, BytesOf(longest));
    user.SetText(L"too long", longest);
    const struct {
        const wchar_t* name;
        LSTATUS status;
        std::wstring text;
    } cases[] = {
        {L"plain", 0, L" text "},
        {L"empty", 0, L""},
        {L"no data", 0, L"default"},
        {L"full", 0, longest},
        {L"too long", ERROR_MORE_DATA, L"default"},
        {L"missing", ERROR_FILE_NOT_FOUND, L"default"},
    };
    for (const auto& [name, status, expected] : cases) {
        std::wstring text = L"old";
        EXPECT_EQ(util.ReadStringValue(HKEY_CURRENT_USER, kKey, name, &text, L"default", KEY_READ),
                  status);
        EXPECT_EQ(text, expected);
    }
}

TEST_F(RegUtilTest, ReadsNumbersOfAnyTypeThatFitFourBytes) {
    user.SetDword(L"five", 5);
    user.SetText(L"short", L"A");
    user.SetText(L"long", L"AB");
    const struct {
        const wchar_t* name;
        LSTATUS status;
        DWORD number;
    } cases[] = {
        {L"five", 0, 5}, {L"short", 0, 'A'}, {L"long", ERROR_MORE_DATA, 9}, {L"missing", 2, 9}};
    Registry registry;
    for (const auto& [name, status, expected] : cases) {
        DWORD number = 0;
        EXPECT_EQ(util.ReadDwordValue(HKEY_CURRENT_USER, kKey, name, &number, 9, KEY_READ), status);
        EXPECT_EQ(std::exchange(number, 0), expected);
        EXPECT_EQ(registry.ReadDword(HKEY_CURRENT_USER, kKey, name, number, 9), status == 0);
        EXPECT_EQ(number, expected);

        bool flag = status != 0;
        EXPECT_EQ(util.ReadDwordFlag(HKEY_CURRENT_USER, kKey, name, &flag, false, KEY_READ),
                  status);
        EXPECT_EQ(std::exchange(flag, status != 0), status == 0);
        EXPECT_EQ(registry.ReadBool(HKEY_CURRENT_USER, kKey, name, flag, false), status == 0);
        EXPECT_EQ(flag, status == 0);
    }
}

TEST_F(RegUtilTest, TakesOnlyTrueAndFalseForBoolTexts) {
    const std::pair<const wchar_t*, std::optional<bool>> cases[] = {
        {L"TRUE", true}, {L"False", false}, {L" true", {}}, {L"1", {}}, {L"", {}}};
    for (const auto& [text, meaning] : cases) {
        user.SetText(L"v", text);
        for (const bool fallback : {false, true}) {
            bool flag = !meaning.value_or(fallback);
            EXPECT_EQ(util.ReadBoolText(HKEY_CURRENT_USER, kKey, L"v", &flag, fallback), 0);
            EXPECT_EQ(flag, meaning.value_or(fallback));
        }
    }
}

TEST_F(RegUtilTest, AsksTheUsersHiveOnlyWhenTheMachinesHasNoValue) {
    user.SetText(L"v", L"true");
    std::wstring text;
    bool flag = false;
    EXPECT_EQ(util.ReadMachineThenUserString(kKey, L"v", &text, L"default", KEY_READ), 0);
    EXPECT_EQ(util.ReadMachineThenUserBoolText(kKey, L"v", &flag, false), 0);
    EXPECT_EQ(text, L"true");
    EXPECT_TRUE(flag);

    machine.SetText(L"v", L"");
    util.ReadMachineThenUserString(kKey, L"v", &text, L"default", KEY_READ);
    util.ReadMachineThenUserBoolText(kKey, L"v", &flag, false);
    EXPECT_EQ(text, L"");
    EXPECT_FALSE(flag);
    EXPECT_EQ(util.ReadMachineThenUserString(kKey, L"missing", &text, L"", KEY_READ), 2);
}

TEST_F(RegUtilTest, LeavesThe32BitViewForA64BitPackage) {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    StagedKey install(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Norvan\\Install");
    machine.SetText(L"v", L"machine");
    std::wstring text;
    for (const auto& [type, leaves] :
         {std::pair{L"x64", true}, {L"ARM64", true}, {L"X64", false}}) {
        install.SetText(L"NvkPackageType", type);
        EXPECT_EQ(util.ReadStringInPackageView(&text, kKey, L"v", true), 0);
        EXPECT_EQ(text, L"machine");
        EXPECT_EQ(api.last_access, REGSAM(KEY_READ | (leaves && !wow64 ? 0 : KEY_WOW64_32KEY)));
    }
    EXPECT_EQ(util.ReadStringInPackageView(&text, kKey, L"v", false), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text, L"");
}

TEST_F(RegUtilTest, BuildsItsReadsOnTheReplaceableOnes) {
    struct Fixed : RegUtil {
        LSTATUS ReadStringValue(HKEY, const std::wstring&, const std::wstring&, std::wstring* value,
                                const std::wstring&, REGSAM) override {
            *value = L"TRUE";
            return ERROR_SUCCESS;
        }
        LSTATUS ReadDwordValue(HKEY, const std::wstring&, const std::wstring&, DWORD* value, DWORD,
                               REGSAM) override {
            *value = 5;
            return ERROR_SUCCESS;
        }
    } fixed;
    std::wstring text;
    EXPECT_EQ(fixed.ReadMachineThenUserString(kKey, L"missing", &text, L"", KEY_READ), 0);
    EXPECT_EQ(std::exchange(text, L""), L"TRUE");
    EXPECT_EQ(fixed.ReadStringInPackageView(&text, kKey, L"missing", false), 0);
    EXPECT_EQ(text, L"TRUE");

    const Handle token = test::ProcessToken();
    const std::function<LSTATUS(bool*)> flag_reads[] = {
        [&](bool* flag) { return fixed.ReadBoolText(HKEY_CURRENT_USER, kKey, L"m", flag, false); },
        [&](bool* flag) { return fixed.ReadMachineThenUserBoolText(kKey, L"m", flag, false); },
        [&](bool* flag) { return fixed.ReadUserBoolText(kKey, L"m", flag, false, token.get()); },
        [&](bool* flag) {
            return fixed.ReadDwordFlag(HKEY_CURRENT_USER, kKey, L"m", flag, false, KEY_READ);
        },
    };
    for (const auto& read : flag_reads) {
        bool flag = false;
        EXPECT_EQ(read(&flag), 0);
        EXPECT_TRUE(flag);
    }
}

TEST_F(RegUtilTest, TellsWhetherAWriteCreatedItsKey) {
    const auto write = [&] {
        return util.CreateKeyAndSetValue(HKEY_CURRENT_USER, kChild, L"n", &kSeven, REG_DWORD, 4);
    };
    EXPECT_FALSE(util.KeyExists(HKEY_CURRENT_USER, kChild, KEY_READ));
    EXPECT_EQ(write(), 1U);
    EXPECT_EQ(write(), 2U);
    EXPECT_TRUE(util.KeyExists(HKEY_CURRENT_USER, kChild, KEY_READ));
    EXPECT_EQ(win32::query_registry_dword(StagedKey(HKEY_CURRENT_USER, kChild).key(), "n", 0), 7U);

    api.refuse_writes = true;
    EXPECT_EQ(write(), 0xFFFFFFFF);
    DWORD disposition = 0;
    EXPECT_EQ(util.CreateKeyAndSetValueInView(HKEY_CURRENT_USER, kChild, L"n", &kSeven, REG_DWORD,
                                              4, &disposition, KEY_WOW64_32KEY),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(disposition, 0xFFFFFFFF);
}

TEST_F(RegUtilTest, PacksGuids) {
    const std::wstring packed = L"76543210BA98FEDCfedcba9876543210";
    EXPECT_EQ(util.PackGuid(L"01234567-89AB-CDEF-efcd-ab8967452301"), packed);
    EXPECT_EQ(util.PackGuid(L"{01234567-89AB-CDEF-efcd-ab8967452301}"), packed);
    EXPECT_EQ(util.PackGuid(L"0123456789ABCDEFefcdab8967452301tail"), packed);
    EXPECT_EQ(util.PackGuid(L"0123456789ABCDEFefcdab8967452301"), L"");
    EXPECT_EQ(util.PackGuid(L"{01234567-89AB-CDEF-efcd-ab896745230}"), L"");
}

TEST_F(RegUtilTest, WorksInTheUsersHiveUnderTheUsersIdentity) {
    test::StartShell();
    const Handle given = test::ProcessToken();
    for (const HANDLE token : {HANDLE{}, given.get()}) {
        test::ExpectNoHandleLeak([&] {
            EXPECT_EQ(util.SetUserValue(kChild, L"n", REG_DWORD, &kSeven, 4, token), 2);
            for (const bool expected : {true, false}) {
                bool created = !expected;
                EXPECT_EQ(util.CreateUserKey(kChild, &created, token), 0);
                EXPECT_EQ(created, expected);
            }
            EXPECT_EQ(util.SetUserValue(kChild, L"n", REG_DWORD, &kSeven, 4, token), 0);
            EXPECT_EQ(util.SetUserValue(kChild, L"longer", REG_SZ, L"true", 10, token), 0);
            EXPECT_THAT(util.EnumerateValueNames(HKEY_USERS, kChild, true, KEY_READ, token),
                        UnorderedElementsAre(L"n", L"longer"));
            EXPECT_THAT(util.EnumerateValueNames(HKEY_LOCAL_MACHINE, kChild, true, KEY_READ, token),
                        IsEmpty());

            DWORD type = 0, number = 0, size = sizeof number;
            EXPECT_EQ(util.QueryUserValue(kChild, &type, L"n", &number, &size, token), 0);
            EXPECT_EQ(std::pair(type, number), std::pair(DWORD{REG_DWORD}, kSeven));
            bool flag = false;
            EXPECT_EQ(util.ReadUserBoolText(kChild, L"longer", &flag, false, token), 0);
            EXPECT_TRUE(flag);
            EXPECT_TRUE(api.read_impersonating);

            EXPECT_TRUE(util.DeleteUserValue(kChild, L"n", token));
            EXPECT_FALSE(util.DeleteUserValue(kChild, L"n", token));
            EXPECT_TRUE(util.DeleteUserKey(kKey, L"Child", token));
            EXPECT_FALSE(util.DeleteUserKey(kKey, L"Child", token));
            EXPECT_TRUE(util.DeleteUserKey(kChild, L"below an absent key", token));
        });
    }
}

TEST_F(RegUtilTest, DoesNotClaimToHaveDoneWhatAKeysNameRulesOut) {
    const std::wstring too_long(300, L'k');
    bool created = true;
    EXPECT_NE(util.CreateUserKey(too_long.c_str(), &created, nullptr), 0);
    EXPECT_FALSE(created);
    EXPECT_FALSE(util.DeleteUserValue(too_long.c_str(), L"v", nullptr));
}

TEST_F(RegUtilTest, GoesOnAsItselfOnlyForAnOrdinaryUserWhoGaveNoToken) {
    const SimpleEvent not_a_token = win32::make_event(false);
    const struct {
        EnvCheckerFactory checker;
        HANDLE token;
        bool works;
    } cases[] = {
        {test::UserWithoutShell::Make, nullptr, true},
        {test::ServiceWithShell::Make, nullptr, true},
        {test::UserWithoutShell::Make, not_a_token.get(), false},
        {test::ServiceWithoutShell::Make, nullptr, false},
    };
    for (const auto& [checker, token, works] : cases) {
        RegUtil staged(std::make_unique<NrvRegistryUtilApiWrapper>(), checker);
        user.SetText(L"v", L"true");
        const LSTATUS status = works ? ERROR_SUCCESS : E_FAIL;
        bool flag = false;
        EXPECT_EQ(staged.ReadUserBoolText(kKey, L"v", &flag, false, token) == 0, works);
        EXPECT_EQ(flag, works);
        EXPECT_EQ(staged.QueryUserValue(kKey, nullptr, L"v", nullptr, nullptr, token), status);
        EXPECT_EQ(staged.SetUserValue(kKey, L"v", REG_DWORD, &kSeven, 4, token), status);
        EXPECT_EQ(staged.CreateUserKey(kChild, &flag, token), status);
        EXPECT_EQ(staged.KeyExists(HKEY_CURRENT_USER, kChild, KEY_READ), works);
        EXPECT_EQ(staged.EnumerateValueNames(HKEY_CURRENT_USER, kKey, true, KEY_READ, token).size(),
                  works ? 1U : 0U);
        EXPECT_EQ(staged.DeleteUserKey(kKey, L"Child", token), works);
        EXPECT_EQ(staged.DeleteUserValue(kKey, L"v", token), works);
        EXPECT_EQ(
            staged.EnumerateValueNames(HKEY_CURRENT_USER, kKey, false, KEY_READ, token).size(),
            works ? 0U : 1U);
    }
}

TEST_F(RegUtilTest, GivesAnImpersonatingThreadItsOwnTokenBack) {
    const auto token_id = [] {
        TOKEN_STATISTICS statistics{};
        DWORD size = sizeof statistics;
        GetTokenInformation(test::ThreadToken().get(), TokenStatistics, &statistics, size, &size);
        return statistics.TokenId.LowPart;
    };
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    const DWORD before = token_id();
    EXPECT_EQ(util.SetUserValue(kKey, L"n", REG_DWORD, &kSeven, 4, test::ProcessToken().get()), 0);
    EXPECT_NE(before, 0U);
    EXPECT_EQ(token_id(), before);
    RevertToSelf();
}

TEST_F(RegUtilTest, RegistryWritesWholeTextsAndReadsThemTrimmed) {
    Registry registry;
    std::wstring text;
    EXPECT_TRUE(registry.WriteString(HKEY_CURRENT_USER, kChild, L"v", L"  two words\t"));
    DWORD size = 0;
    util.QueryUserValue(kChild, nullptr, L"v", nullptr, &size, nullptr);
    EXPECT_EQ(size, 26U);
    EXPECT_TRUE(registry.ReadString(HKEY_CURRENT_USER, kChild, L"v", text, L"default"));
    EXPECT_EQ(text, L"two words");

    user.SetBytes(L"list", REG_MULTI_SZ, BytesOf(L"first\0second\0\0"sv));
    user.SetBytes(L"unterminated", REG_BINARY, BytesOf(L"abc"));
    user.SetText(L"blank", L" \r\n");
    for (const auto& [name, expected] :
         {std::pair{L"list", L"first"}, {L"unterminated", L"abc"}, {L"blank", L""}}) {
        EXPECT_TRUE(registry.ReadString(HKEY_CURRENT_USER, kKey, name, text, L"default"));
        EXPECT_EQ(text, expected);
    }
    EXPECT_FALSE(registry.ReadString(HKEY_CURRENT_USER, kKey, L"missing", text, L" default "));
    EXPECT_EQ(text, L" default ");
    EXPECT_EQ(api.RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST(UtilityText, BecomesUtf8WithoutATerminator) {
    EXPECT_EQ(to_utf8(L"J\u00FC"), "J\xC3\xBC");
    EXPECT_EQ(to_utf8(L""), "");
}

TEST(DebugTrace, WritesTheMessageAloneAndCutsALongOneOff) {
    const auto lines = test::DebuggerOutputOf([] {
        debug_trace("f", 1, L"%s %lu\n", L"wide", 5UL);
        debug_trace("f", 1, L"%s", std::wstring(300, L'w').c_str());
        debug_trace_a("f", 1, "%s", std::string(300, 'n').c_str());
    });
    EXPECT_THAT(lines, ElementsAre("wide 5\n", std::string(259, 'w'), std::string(259, 'n')));
}

}  // namespace
}  // namespace NorvanUtility
