#include <windows.h>

#include <lmcons.h>

#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>

#include "driver/win32/text.h"
#include "telemetry/device/client_id_provider.h"
#include "telemetry/device/device_id_generator.h"
#include "telemetry/device/hash_utility.h"
#include "telemetry/utility/com.h"
#include "telemetry/utility/text.h"
#include "tests/support/debugger_output.h"
#include "tests/support/failing_allocator.h"
#include "tests/telemetry/thread_state.h"

namespace NorvanUtility::DeviceIdGenerator {
namespace {

using ClientIdTest = test::TidyTest;
using testing::ElementsAre;

// The expected identifiers were worked out by a separate program, with another SHA-256.
TEST_F(ClientIdTest, IsFixedByItsInputs) {
    EXPECT_EQ(createClientID("", "", ""), "39c0f5bf-c211-4f16-8642-c1ab682b7035");
    EXPECT_EQ(createClientID("PF2ABCDE", "  WD-123456 ", "J\xC3\xBCrgen"),
              "4afb0a62-ff6f-47df-8585-86dd729b20c2");

    const std::string of_94_x = "08334804-9b1c-4c37-8223-46701a62d365";
    EXPECT_EQ(createClientID(std::string(94, 'x'), "disk", "user"), of_94_x);
    EXPECT_NE(createClientID(std::string(93, 'x'), "disk", "user"), of_94_x);
}

TEST_F(ClientIdTest, TakesTheLowBytesOfTheBiosSerial) {
    EXPECT_EQ(low_bytes(L"A\u00fc\u0416"), "A\xfc\x16");
}

TEST_F(ClientIdTest, MixingRepeatsAShortInput) {
    EXPECT_EQ(mix_into_alphabet("\x01"), std::string(printable_alphabet.substr(1)) + '!');
    EXPECT_EQ(mix_into_alphabet(""), std::string(94, '!'));
}

TEST_F(ClientIdTest, HashesAsTheStandardSays) {
    EXPECT_EQ(HashUtility::calculateSha256HashString(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_text("abc", true), "ba7816bf8f01cfea414140de5dae2223");
}

TEST_F(ClientIdTest, IsEmptyRatherThanMalformed) {
    const auto lines = test::DebuggerOutputOf([] {
        EXPECT_EQ(getDeviceIdFromHashString("abc"), "");
        EXPECT_EQ(getUuid4FromString(std::string(31, 'a')), "");
        EXPECT_EQ(getUuid4FromString(std::string(33, 'a')), "");
    });
    const std::string malformed = "Input string does not have correct format\n";
    EXPECT_THAT(lines, ElementsAre("Hash string is too short: abc\n", malformed, malformed));
}

TEST_F(ClientIdTest, AServiceNamesTheShellsUserOrNobody) {
    wchar_t name[UNLEN + 1] = {};
    DWORD size = std::size(name);
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(getUserName(), win32::narrow(name));

    test::ServiceWithShell with_shell;
    test::ExpectNoHandleLeak([&] { EXPECT_EQ(getUserName(with_shell), win32::narrow(name)); });

    test::ServiceWithoutShell without_shell;
    EXPECT_THAT(test::DebuggerOutputOf([&] { EXPECT_EQ(getUserName(without_shell), ""); }),
                ElementsAre(testing::StartsWith("Impersonation failed: ")));
}

TEST_F(ClientIdTest, ProviderGivesThisMachinesIdentifierOrNothing) {
    const std::wstring id =
        win32::widen(createClientID(getBiosSerialNumber(), getDiskSerialNumber(), getUserName()));
    ASSERT_EQ(id.size(), 36U);
    const auto written = [](int size) {
        std::wstring buffer(40, L'.');
        ClientIdProvider().GetClientId(buffer.data(), size);
        return buffer;
    };
    EXPECT_EQ(written(37), id + L'\0' + L"...");
    EXPECT_EQ(written(36), L'\0' + std::wstring(39, L'.'));
    EXPECT_EQ(written(0), std::wstring(40, L'.'));
    ClientIdProvider().GetClientId(nullptr, 260);
}

TEST_F(ClientIdTest, IsTheFallbackOrLacksTheUserWhenMemoryRunsOut) {
    std::set<std::string> ids;
    for (std::size_t n = 0;; ++n) {
        std::optional<test::FailingAllocator> allocator(n);
        const std::string id = createClientID();
        if (!allocator->Fired()) break;
        allocator.reset();
        ids.insert(id);
    }
    EXPECT_THAT(ids, testing::UnorderedElementsAre(
                         "A0B0AF95-B63E-4250-9687-C65BCB0C88B6",
                         createClientID(getBiosSerialNumber(), getDiskSerialNumber(), "")));
}

TEST_F(ClientIdTest, LeavesTheClientsApartmentAlone) {
    const std::string id = createClientID();
    for (const DWORD mode : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
        {
            const ComScope clients(mode);
            EXPECT_EQ(createClientID(), id);
            EXPECT_TRUE(test::ThreadUsesCom());
        }
        EXPECT_FALSE(test::ThreadUsesCom());
    }
}

}  // namespace
}  // namespace NorvanUtility::DeviceIdGenerator
