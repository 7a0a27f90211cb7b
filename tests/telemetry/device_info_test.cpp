#include <windows.h>

#include <lm.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "driver/logging/logger.h"
#include "standins/analytics/staged_key.h"
#include "telemetry/device/disk_serial.h"
#include "telemetry/device/endpoint_identity.h"
#include "telemetry/device/hardware_query.h"
#include "telemetry/device/identity_hash.h"
#include "telemetry/device/os_info.h"
#include "telemetry/device/registry_value.h"
#include "telemetry/utility/com.h"
#include "tests/support/bytes.h"
#include "tests/support/debugger_output.h"
#include "tests/telemetry/thread_state.h"

namespace {

using namespace std::string_literals;
using test::DebuggerOutputOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::FieldsAre;
using testing::IsEmpty;
using Texts = std::vector<std::string>;

struct DeviceInfoTest : test::TidyTest {
    DeviceInfoTest() { logger::global_logger.set_sink(logger::make_debug_view_sink()); }
    ~DeviceInfoTest() override { logger::global_logger.set_sink(logger::make_null_sink()); }
};

/// For each class its instances, each a value for every property that will be asked for.
using Classes = std::map<std::string, std::vector<Texts>>;

win_hardware_info QueryOf(const Classes& classes) {
    struct Staged : wmi::source {
        void enum_class(const std::string& name, const Texts& properties,
                        const wmi::property_callback& callback) override {
            if (!classes.contains(name)) throw std::runtime_error("no " + name);
            int index = 0;
            for (const Texts& values : classes[name]) {
                for (std::size_t i = 0; i < properties.size(); ++i) {
                    if (callback(properties[i], values.at(i), index) != wmi::result::taken) return;
                }
                ++index;
            }
        }
        Classes classes;
    };
    return wmi::query([&] {
        auto staged = std::make_unique<Staged>();
        staged->classes = classes;
        return staged;
    });
}

TEST_F(DeviceInfoTest, HardwareIsTheFirstProcessorAndSystemAndEveryVideoController) {
    win_hardware_info info;
    const auto log = DebuggerOutputOf([&] {
        info = QueryOf({{"Win32_Processor", {{"first"}, {"second"}}},
                        {"Win32_VideoController", {{"a", "1.0"}, {"b", "2.0"}}},
                        {"Win32_ComputerSystem", {{"17179869184", "12"}, {"1", "1"}}}});
    });
    EXPECT_THAT(info,
                FieldsAre("first", 12, ElementsAre(FieldsAre("a", "1.0"), FieldsAre("b", "2.0")),
                          16.0 * (1 << 30)));
    EXPECT_THAT(log, ElementsAre(EndsWith("hardwareinfo Error: operator (). unexpected inst "
                                          "Win32_ComputerSystem.TotalPhysicalMemory inst=1")));
}

TEST_F(DeviceInfoTest, HardwareKeepsWhatWasGatheredBeforeAnException) {
    const auto log = DebuggerOutputOf([] {
        EXPECT_THAT(QueryOf({{"Win32_Processor", {{"cpu"}}}}), FieldsAre("cpu", 0, IsEmpty(), 0.0));
    });
    EXPECT_THAT(log, ElementsAre(EndsWith("query. exception, what = no Win32_VideoController")));
}

TEST_F(DeviceInfoTest, HardwareOfThisMachineComesFromWmi) {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);

    EXPECT_NE(hwinfo_cpu_model(), "");
    EXPECT_EQ(hwinfo_processor_count(), static_cast<int>(system.dwNumberOfProcessors));
    EXPECT_EQ(hwinfo_total_memory(), static_cast<double>(memory.ullTotalPhys));
    Texts gpus;
    hwinfo_append_gpus([&](const std::string& name, const std::string& driver) {
        gpus.insert(gpus.end(), {name, driver});
    });
    EXPECT_THAT(gpus, testing::AllOf(testing::Not(IsEmpty()), testing::Each(testing::Ne(""))));
}

TEST_F(DeviceInfoTest, HardwareStaysUnknownInTheMultithreadedApartment) {
    const NorvanUtility::ComScope clients(COINIT_MULTITHREADED);
    EXPECT_THAT(
        DebuggerOutputOf([] { EXPECT_THAT(wmi::query(), FieldsAre("", 0, IsEmpty(), 0.0)); }),
        ElementsAre(
            EndsWith("open_wmi. Failed to initialize COM library. Error code = 0x80010106")));
    EXPECT_TRUE(test::ThreadUsesCom());
}

TEST_F(DeviceInfoTest, EnumerationEndsAtAStopOrAtTheFirstError) {
    const auto system = wmi::open_wmi();
    ASSERT_TRUE(system);
    const struct {
        const char* class_name;
        Texts properties;
        wmi::result second_answer;
        Texts seen;
        Texts log;
    } cases[] = {
        {"Win32_Process", {"Name"}, wmi::result::stop, {"Name0", "Name1"}, {}},
        {"Win32_Process",
         {"Name", "ProcessId", "Caption"},
         wmi::result::unexpected_property,
         {"Name0", "ProcessId0"},
         {"Win32_Process.ProcessId. failed hres=0x0 ret=3"}},
        {"Win32_Process",
         {"Name", "Absent", "Caption"},
         wmi::result::taken,
         {"Name0"},
         {"Win32_Process.Absent. failed hres=0x80041002 ret=0"}},
        {"Win32_OperatingSystem",
         {"Primary", "Name"},
         wmi::result::taken,
         {},
         {"Win32_OperatingSystem.Primary. unexpected type type=11",
          "Win32_OperatingSystem.Primary. failed hres=0x0 ret=5"}},
    };
    for (const auto& staged : cases) {
        Texts seen;
        const auto take = [&](const std::string& property, const std::string& value, int instance) {
            EXPECT_TRUE(property != "ProcessId" || std::to_string(std::stoi(value)) == value);
            seen.push_back(property + std::to_string(instance));
            return seen.size() == 2 ? staged.second_answer : wmi::result::taken;
        };
        Texts log = DebuggerOutputOf(
            [&] { system->enum_class(staged.class_name, staged.properties, take); });
        const std::string step = "hardwareinfo Error: enum_class. ";
        for (std::string& line : log) line.erase(0, line.find(step) + step.size());
        EXPECT_EQ(seen, staged.seen);
        EXPECT_EQ(log, staged.log);
    }
}

TEST_F(DeviceInfoTest, DiskSerialIsReadWithinItsDescriptor) {
    const std::pair<const char*, const char*> cases[] = {
        {"1e000000 ffff ' S1 ' 00 'rest'", " S1 "},
        {"1c000000 'unterminated'", "unterminated"},
        {"00000000 'none'", ""},
        {"20000000 'past'", ""},
        {"ffffffff 'past'", ""},
        {"010000", ""},
    };
    for (const auto& [from_the_offset_on, serial] : cases) {
        const auto descriptor = test::Join(test::Bytes(24, 'h'), test::Hex(from_the_offset_on));
        EXPECT_EQ(serial_in_descriptor(descriptor), serial);
    }
    test::ExpectNoHandleLeak([] { get_machine_id(); });
}

TEST_F(DeviceInfoTest, IdentifiersAreTheDecimalHashOfUnsignedBytes) {
    EXPECT_EQ(identifier_of("abc"), "440920331");
    EXPECT_EQ(identifier_of("\xFC"), "2030796987");
    EXPECT_EQ(identifier_of(""), "");
}

TEST_F(DeviceInfoTest, UserIdIsTheHashOfANameOfAnyLength) {
    const auto id_of = [](const std::string& name) {
        return session_info::user_id_from([&](char* buffer, ULONG* size) {
            const bool fits = std::exchange(*size, name.size() + 1) > name.size();
            if (fits) std::copy_n(name.c_str(), name.size() + 1, buffer);
            SetLastError(fits ? ERROR_SUCCESS : ERROR_MORE_DATA);
            return fits;
        });
    };
    EXPECT_THAT(DebuggerOutputOf([&] { EXPECT_EQ(id_of("CORP.EXAMPLE\\ann"), "2048054786"); }),
                ElementsAre(EndsWith(
                    "SessionInfo Info: session_info::get_user_id: user name : CORP.EXAMPLE\\ann")));
    EXPECT_EQ(id_of(std::string(300, 'x')), "2533439733");
    EXPECT_EQ(id_of(""), "");
}

/// Whether this machine has joined a domain, asked otherwise than the code under test asks.
bool MachineIsInADomain() {
    wchar_t* name = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    if (NetGetJoinInformation(nullptr, &name, &status) != NERR_Success) return false;
    NetApiBufferFree(name);
    return status == NetSetupDomainName;
}

TEST_F(DeviceInfoTest, UserIdIsEmptyOutsideADomain) {
    if (MachineIsInADomain()) GTEST_SKIP() << "this machine belongs to a domain";
    std::string id;
    const auto log = DebuggerOutputOf([&] { id = session_info::get_user_id(); });
    EXPECT_EQ(id, "");
    EXPECT_THAT(log, ElementsAre(EndsWith("SessionInfo Error: session_info::get_user_id: failed to "
                                          "get user name. error code: 1332")));
}

TEST_F(DeviceInfoTest, RegistryValuesAreTextsWithTheirTerminatorOrWholeNumbers) {
    standin::StagedKey staged(HKEY_CURRENT_USER, L"Software\\LumoraTest");
    const std::byte two_bytes[2] = {};
    staged.SetText(L"text", L"abc");
    staged.SetDword(L"number", 0x80000001);
    staged.SetBytes(L"short", REG_DWORD, two_bytes);
    staged.SetBytes(L"no data", REG_SZ, {});
    staged.SetText(L"expandable", L"abc", REG_EXPAND_SZ);

    EXPECT_EQ(read_registry_string(staged.key(), "text", "unknown"), "abc\0"s);
    EXPECT_EQ(read_registry_value(staged.key(), "number"), registry_value(0x80000001U));
    EXPECT_EQ(read_registry_string(staged.key(), "number", "unknown"), "unknown");
    for (const char* name : {"short", "no data", "expandable", "missing"}) {
        EXPECT_EQ(read_registry_value(staged.key(), name), std::nullopt) << name;
    }
    EXPECT_EQ(read_registry_string({}, "text", "unknown"), "unknown");
}

TEST_F(DeviceInfoTest, OperatingSystemIsDescribedOnce) {
    EXPECT_EQ(osinfo_family() + " " + osinfo_vendor(), "Windows Microsoft");
    EXPECT_THAT(osinfo_current_version(), testing::AllOf(testing::HasSubstr("."), EndsWith("\0"s)));
    EXPECT_THAT(osinfo_product_name(),
                testing::AllOf(testing::HasSubstr("Windows"), EndsWith("\0"s)));
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    EXPECT_EQ(osinfo_architecture(), wow64 ? "x86_64" : "x86");

    standin::StagedKey system(HKEY_LOCAL_MACHINE,
                              L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    system.SetText(L"ProductName", L"changed");
    EXPECT_THAT(osinfo_product_name(), testing::HasSubstr("Windows"));
}

}  // namespace
