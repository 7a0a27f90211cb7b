// Also run under ThreadSanitizer.

#include "plugin_deployment/api.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "plugin_deployment/engine_control.h"
#include "tests/plugin_deployment/fixed_device.h"
#include "tests/plugin_deployment/host_bytes.h"
#include "tests/rpc/log_capture.h"

namespace {

using namespace plugin_deployment;
using namespace test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

/// An endpoint that has had the host's opening messages.
class Service {
public:
    Service() {
        for (const Bytes& message : kOpening) opening_replies.push_back(Exchange(message).at(0));
    }
    ~Service() { close_endpoint(handle); }

    std::vector<Bytes> Exchange(const Bytes& message) {
        EXPECT_TRUE(deliver_endpoint_data(handle, message));
        return TakeSent();
    }

    std::vector<Bytes> TakeSent() { return std::exchange(sent_, {}); }

    /// The identifier under which the host's installer is reported.
    std::uint64_t Prompt() {
        std::uint64_t seen = ~0ULL;
        on_install = [&](std::uint64_t id, const package&) { seen = id; };
        Exchange(kPromptAndInstall);
        on_install = nullptr;
        return seen;
    }

    std::function<void()> on_send;
    install_callback on_install;
    std::vector<Bytes> opening_replies;
    endpoint_handle handle = create_endpoint(
        [this](std::span<const std::uint8_t> message) {
            sent_.emplace_back(message.begin(), message.end());
            if (const auto action = std::exchange(on_send, nullptr)) action();
        },
        [this](std::uint64_t id, const package& request) { on_install(id, request); });

private:
    std::vector<Bytes> sent_;
};

const std::string kOsInfo =
    "05000000 07000000 'Windows' 03000000 '6.3' 06000000 'x86_64' 09000000 'Microsoft'"
    "0E000000 'Windows 10 Pro'";
const std::string kIdentity = "02000000 09000000 '440920331' 05000000 '12345'";
const std::string kDetectionFlag = "03000000 19000000 'ms_diduv_plugin_detection'";
const Bytes kPromptReply = Message("0100 0380" + kInstaller + kSuccess + kEmptyList);
const Bytes kGranted = Message("0100 0160" + kInstaller + "00 04000000" + kOneValue + "00000000");

Bytes Read(const std::string& member, const std::string& ignored_value) {
    return Message("0000" + member + "00" + kEngine + kOneValue + ignored_value);
}

Bytes Write(const std::string& member, const std::string& value) {
    return Message("0000" + member + "40" + kEngine + kOneValue + value);
}

auto IsValueReply(const std::string& member_word, const std::string& value) {
    return ElementsAre(Message("0000" + member_word + kEngine + kSuccess + kOneValue + value));
}

TEST(Service, AnswersTheOpening) {
    const std::string no_function = "01 00000000";
    EXPECT_THAT(
        Service().opening_replies,
        ElementsAre(Message("0000 0080" + kPrototype + kSuccess + kOneValue + "0100000000000000"),
                    Message("0100 0080" + kPrototype + kSuccess + kOneValue + "0200000000000000"),
                    Message("0100 01C0" + kInstaller + kSuccess + kOneValue + no_function),
                    Message("0100 02C0" + kInstaller + kSuccess + kOneValue + no_function)));
}

TEST(EngineControl, DescribesTheMachine) {
    Service service;
    const std::string five_zeros =
        kZeroVersion + kZeroVersion + kZeroVersion + kZeroVersion + kZeroVersion;
    EXPECT_THAT(service.Exchange(Read("01", kZeroVersion)), IsValueReply("0180", kOwnVersion));
    EXPECT_THAT(service.Exchange(Read("02", kEmptyList)),
                IsValueReply("0280", kOneValue + kDetectionFlag + "00 00000000 00"));
    EXPECT_THAT(service.Exchange(Read("03", kEmptyList)),
                IsValueReply("0380", "07000000" + five_zeros + kOwnVersion + kZeroVersion));
    EXPECT_THAT(service.Exchange(Read("04", std::string(48, '0'))), IsValueReply("0480", kOsInfo));
    EXPECT_THAT(service.Exchange(Read("05", std::string(24, '0'))),
                IsValueReply("0580", kIdentity));
    EXPECT_THAT(
        service.Exchange(Message("0000 0700" + kEngine + kEmptyList)),
        IsValueReply("0780",
                     "03000000 02000000 18000000 'Example 8-Core Processor' 10000000"
                     "01000000 02000000"
                     "02000000 1B000000 'Example Integrated Graphics' 0D000000 '31.0.101.4502'"
                     "02000000 19000000 'Example Discrete Graphics' 03000000 '7.2'"
                     "01000000 0000000000001042"));
}

TEST(EngineControl, GathersTheHardwareForEachCall) {
    const Bytes call = Message("0000 0700" + kEngine + kEmptyList);
    const auto reply_with = [](const std::string& gpus) {
        return IsValueReply(
            "0780", "03000000 02000000 01000000 'c' 02000000" + gpus + "01000000 0000000000001040");
    };
    win_hardware_info& machine = fixed_hardware();
    const win_hardware_info fixed = machine;
    Service service;
    machine = {"c", 2, {}, 4.0};
    EXPECT_THAT(service.Exchange(call), reply_with("01000000 00000000"));
    machine.gpus.push_back({"g", "d"});
    EXPECT_THAT(service.Exchange(call),
                reply_with("01000000 01000000 02000000 01000000 'g' 01000000 'd'"));
    machine = fixed;
}

TEST(EngineControl, StoresAWrittenPropertyAndAnswersWithTheDefault) {
    const struct {
        std::string member, written, default_value;
    } cases[] = {
        {"01", kZeroVersion, kOwnVersion},
        {"03", kOneValue + kOwnVersion, kEmptyList},
        {"04", "05000000 01000000 'a' 00000000 00000000 00000000 01000000 'b'", kOsInfo},
        {"05", "02000000 01000000 'm' 01000000 'u'", kIdentity},
    };
    Service service;
    for (const auto& [member, written, default_value] : cases) {
        EXPECT_THAT(service.Exchange(Write(member, written)),
                    IsValueReply(member + "C0", default_value));
        EXPECT_THAT(service.Exchange(Read(member, default_value)),
                    IsValueReply(member + "80", written));
    }
}

TEST(EngineControl, MergesOnlyConfigurableFlagsThatItKnows) {
    Service service;
    const std::string flags = "03000000" + kDetectionFlag + "01 01000000 07000000" +  //
                              kDetectionFlag + "00 01000000 08000000" +
                              "03000000 21000000 'ms_diduv_highest_protocol_version'"
                              "01 01000000 02000000";
    EXPECT_THAT(service.Exchange(Write("02", flags)), IsValueReply("02C0", kEmptyList));
    EXPECT_THAT(service.Exchange(Read("02", kEmptyList)),
                IsValueReply("0280", kOneValue + kDetectionFlag + "00 01000000 07000000"));
}

TEST(EngineControl, TakesTheClientInfo) {
    const Bytes request =
        Hex("01000000 24000000 0000 0600 00 0100000000000000 02000000 02000000 6162 01000000 63");
    const Bytes reply = Hex("01000000 1D000000 0000 0680 00 0100000000000000 00000000 00000000");
    Service service;
    EXPECT_THAT(service.Exchange(request), ElementsAre(reply));

    static std::string heard;
    engine_control::client_info_hook = [](auto& a, auto& b) { heard = a + "," + b; };
    EXPECT_THAT(service.Exchange(Join(request, Hex("AABBCC"))), ElementsAre(reply));
    engine_control::client_info_hook = nullptr;
    EXPECT_EQ(heard, "ab,c");

    EXPECT_THAT(service.Exchange(Message("0000 0010" + kEngine + kEmptyList)), IsEmpty());
    EXPECT_THAT(
        service.Exchange(request),
        ElementsAre(Hex("01000000 1D000000 0000 0680 00 0100000000000000 06000000 00000000")));
}

TEST(Service, DropsOrRefusesEveryMessageCutAtEveryLength) {
    const Bytes messages[] = {
        kOpening[0],
        kOpening[1],
        kOpening[2],
        kOpening[3],
        Read("01", kOwnVersion),
        Write("02", kOneValue + kDetectionFlag + "01 03000000 01000000 'x'"),
        Write("03", kOneValue + kOwnVersion),
        Write("04", kOsInfo),
        Write("05", kIdentity),
        Message("0000 0600" + kEngine + "02000000 01000000 'a' 01000000 'b'"),
        Message("0000 0700" + kEngine + kEmptyList),
        kPromptAndInstall,
        kDestroyInstaller,
        kGranted,
        Message("0100 01E0" + kInstaller + "00 04000000" + kSuccess + kEmptyList),
    };
    Service service;
    for (const Bytes& whole : messages) {
        const bool is_reply = whole[11] & 0x80;
        const std::size_t head_size = whole[11] & 0x20 ? 26 : 21;
        Bytes refusal =
            Join(Words({1, static_cast<std::uint32_t>(head_size + 8)}),
                 std::span(whole).subspan(8, head_size - 8), Hex("04000000" + kEmptyList));
        refusal[11] |= 0x80;
        for (std::size_t size = 0; size < whole.size(); ++size) {
            ASSERT_EQ(
                service.Exchange(Bytes(whole.begin(), whole.begin() + size)),
                is_reply || size < head_size ? std::vector<Bytes>{} : std::vector<Bytes>{refusal})
                << testing::PrintToString(whole) << " cut at " << size;
        }
    }
    EXPECT_NE(service.Prompt(), ~0ULL);
}

TEST(Installer, PassesThePackageOnAndReportsInsideTheCallOrLater) {
    Service service;
    std::uint64_t installer_id = 0;
    service.on_install = [&](std::uint64_t id, const package& request) {
        EXPECT_EQ(to_string(request), "{abc, {0.0.0.0}, v, u, i, p}");
        update_permission(service.handle, installer_id = id, install_permission::granted);
    };
    EXPECT_THAT(service.Exchange(kPromptAndInstall), ElementsAre(kGranted, kPromptReply));

    update_status(service.handle, installer_id, install_status::failed);
    update_status(service.handle, installer_id, install_status::already_installed);
    const std::string head = "01000000 22000000 0100 0260 00 0200000000000000 00 05000000 01000000";
    EXPECT_THAT(service.TakeSent(), ElementsAre(Hex(head + "01000000"), Hex(head + "02000000")));
}

TEST(Installer, AReportWithNobodyToHearItSendsNothing) {
    Service service;
    Service neighbour;
    const std::uint64_t id = service.Prompt();
    EXPECT_EQ(neighbour.Prompt(), id + 1);
    update_status(service.handle, id + 1, install_status::failed);
    update_status(nullptr, id, install_status::failed);

    service.Exchange(kOpening[1]);  // An installer without callbacks.
    update_status(service.handle, id + 2, install_status::failed);
    EXPECT_THAT(service.TakeSent(), IsEmpty());

    service.Exchange(Message("0100 0240" + kInstaller + kOneValue + "01 00000000"));
    update_status(service.handle, id, install_status::failed);
    EXPECT_THAT(service.Exchange(kDestroyInstaller), IsEmpty());
    update_permission(service.handle, id, install_permission::granted);
    EXPECT_THAT(service.TakeSent(), IsEmpty());
    EXPECT_THAT(neighbour.TakeSent(), IsEmpty());
}

TEST(Api, LetsNoExceptionOut) {
    Service service;
    const std::uint64_t id = service.Prompt();
    service.on_install = [](std::uint64_t, const package&) { throw std::runtime_error("no"); };
    EXPECT_THAT(service.Exchange(kPromptAndInstall),
                ElementsAre(Message("0100 0380" + kInstaller + "07000000 01000000 02000000 'no'")));

    service.on_send = [] { throw 1; };
    EXPECT_FALSE(deliver_endpoint_data(service.handle, Read("01", kOwnVersion)));
    service.on_send = [] { throw 1; };
    update_status(service.handle, id, install_status::failed);
    EXPECT_EQ(service.Prompt(), id);
    EXPECT_FALSE(deliver_endpoint_data(nullptr, kPromptAndInstall));
}

TEST(Api, TheHostMayDestroyTheInstallerFromInsideAReport) {
    Service service;
    const std::uint64_t id = service.Prompt();
    service.on_send = [&] {
        EXPECT_TRUE(deliver_endpoint_data(service.handle, kDestroyInstaller));
    };
    update_permission(service.handle, id, install_permission::granted);
    update_status(service.handle, id, install_status::finished);
    EXPECT_THAT(service.TakeSent(), ElementsAre(kGranted));
}

TEST(Api, AnEndpointMayBeClosedFromItsOwnCallback) {
    Service service;
    service.on_install = [&](std::uint64_t id, const package&) {
        close_endpoint(service.handle);
        update_status(service.handle, id, install_status::failed);
    };
    EXPECT_THAT(service.Exchange(kPromptAndInstall), IsEmpty());
    EXPECT_FALSE(deliver_endpoint_data(service.handle, kOpening[0]));
}

TEST(Api, ADisconnectWaitsForADeliveryUnderWayAndThenNothingIsSent) {
    Service service;
    const std::uint64_t id = service.Prompt();
    // The delivery stays inside until the disconnect is on its way, and a while longer.
    std::promise<void> entered;
    std::promise<void> disconnecting;
    service.on_install = [&](std::uint64_t, const package&) {
        entered.set_value();
        disconnecting.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    std::jthread delivery(
        [&] { EXPECT_TRUE(deliver_endpoint_data(service.handle, kPromptAndInstall)); });
    entered.get_future().wait();
    disconnecting.set_value();
    disconnect_endpoint(service.handle);
    EXPECT_THAT(service.TakeSent(), ElementsAre(kPromptReply));
    delivery.join();

    service.on_install = [](std::uint64_t, const package&) { ADD_FAILURE(); };
    EXPECT_TRUE(deliver_endpoint_data(service.handle, kPromptAndInstall));
    update_status(service.handle, id, install_status::failed);
    EXPECT_THAT(service.TakeSent(), IsEmpty());
}

// The threads go on until enough rounds have begun while another thread was in one.
TEST(Api, ServesSeveralThreadsAtOnce) {
    constexpr int kOverlaps = 100;
    std::atomic<int> working = 0;
    std::atomic<int> overlaps = 0;
    const auto work = [&] {
        for (int round = 0; round < 100'000 && overlaps < kOverlaps; ++round) {
            overlaps += working++ > 0;
            Service service;
            update_permission(service.handle, service.Prompt(), install_permission::granted);
            --working;
            ASSERT_THAT(service.TakeSent(), ElementsAre(kGranted));
        }
    };
    std::jthread threads[] = {std::jthread(work), std::jthread(work), std::jthread(work)};
    for (std::jthread& thread : threads) thread.join();
    EXPECT_GE(overlaps, kOverlaps);
}

TEST(Api, LogsTheLifeOfAnInstaller) {
    const std::string id = std::to_string(Service().Prompt() + 1);
    LogCapture log;
    {
        const Service service;
        update_permission(service.handle, std::stoull(id), install_permission::not_prompted);
        update_status(nullptr, 7, install_status::already_installed);
    }
    const std::string tag = "plugindeploymentapi: ";
    EXPECT_THAT(log.lines,
                ElementsAre(tag + "add_installer: id=" + id,
                            tag + "update_permission: id=" + id + ", install_permission=3",
                            tag + "update_status: id=7, install_status=2",
                            StartsWith(tag + "close_endpoint: hndl="), tag + "~endpoint begin",
                            tag + "release_installer: id=" + id, tag + "~endpoint end"));
}

}  // namespace
