#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <bit>
#include <filesystem>
#include <fstream>
#include <thread>

#include "standins/analytics/analytics_recorder.h"
#include "standins/client/dialog_gate.h"
#include "standins/client/remote_service.h"
#include "telemetry/device/device_id_generator.h"
#include "telemetry/device/endpoint_identity.h"
#include "telemetry/device/hardware_info.h"
#include "telemetry/device/os_info.h"
#include "telemetry/utility/reg_util.h"
#include "tests/support/posts_taken_first.h"
#include "tests/support/process_usage.h"
#include "tests/system/session.h"
#include "tests/system/signer_checks.h"

namespace {

using standin::DialogGate;
using standin::RemoteService;
using standin::ScopedVariable;
using test::Join;
using test::Words;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using Properties = standin::AnalyticsCall::Pairs;

constexpr char kChoiceKey[] = "ThirdPartyPlugin";
constexpr char kChoice[] = "SelectedUserAction";
constexpr char kPlugin[] = "ms-diduv.exe";
constexpr char kDialog[] = "PluginInstallDialog/PluginInstallDialog.exe";
constexpr auto Text = RemoteService::Text;

/// Where the plug-in's installation leaves its exit code. As for an ordinary user, the key may only
/// be read.
class InstallStatusKey : standin::StagedKey {
public:
    explicit InstallStatusKey(DWORD exit_code) : StagedKey(HKEY_LOCAL_MACHINE, kPath) {
        SetDword(L"ExitCode", exit_code);
        DWORD size = 0;
        RegGetKeySecurity(key().get(), DACL_SECURITY_INFORMATION, nullptr, &size);
        former_.resize(size);
        EXPECT_EQ(RegGetKeySecurity(key().get(), DACL_SECURITY_INFORMATION, former_.data(), &size),
                  ERROR_SUCCESS);
        win32::local_ptr<void> read_only;
        ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                             read_only.put(), nullptr);
        EXPECT_EQ(RegSetKeySecurity(key().get(), DACL_SECURITY_INFORMATION, read_only.get()),
                  ERROR_SUCCESS);

        // Each right to change the key is refused. Wine grants the right to delete it all the same,
        // so that one is not asked for.
        const std::pair<REGSAM, LSTATUS> opens[] = {
            {KEY_READ, ERROR_SUCCESS},
            {KEY_READ | KEY_SET_VALUE, ERROR_ACCESS_DENIED},
            {KEY_READ | KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED},
            {KEY_READ | KEY_CREATE_LINK, ERROR_ACCESS_DENIED},
        };
        for (const auto& [access, result] : opens) {
            win32::registry_key opened;
            EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, access, opened.put()), result)
                << std::hex << access;
        }
    }
    ~InstallStatusKey() {
        RegSetKeySecurity(key().get(), DACL_SECURITY_INFORMATION, former_.data());
    }

private:
    static constexpr wchar_t kPath[] =
        LR"(SOFTWARE\Norvan\ZNP Client\AutoUpdate\PluginInstallStatus\)" LUMORA_PLUGIN_INSTALL_STATUS_ID;

    std::vector<std::byte> former_;  ///< The key's own access list, back before it is deleted.
};

class PluginDeployment : public Session {
protected:
    PluginDeployment() { Connect(); }

    /// The properties of the events that were reported since this was last asked.
    std::vector<Properties> TakeEvents() {
        std::vector<Properties> events;
        for (const standin::AnalyticsCall& call : analytics_.TakeCalls()) {
            EXPECT_EQ(call.function, "LogEventWithPropertiesV2");
            EXPECT_EQ(call.event_name, "pluginUsage");
            EXPECT_EQ(call.event_flag, 0);
            EXPECT_EQ(call.configuration[standin::AnalyticsCall::kDeviceId],
                      NorvanUtility::DeviceIdGenerator::createClientID());
            events.push_back(call.properties);
        }
        return events;
    }

    standin::AnalyticsRecorder analytics_;
};

TEST_F(PluginDeployment, DescribesTheEndpoint) {
    RemoteService service(host_, 1);
    const auto control = service.Construct(RemoteService::kEngineControl);
    const auto read = [&](std::uint16_t member, const Bytes& ignored) {
        const Bytes reply = service.Request(control, member, Join(Words({1}), ignored));
        EXPECT_EQ(Join(std::span(reply).first(8)), Words({0, 1}));
        return test::From(reply, 8);
    };
    const Bytes own = Words({4, 1, 53, 0, 10});
    const Bytes none = Words({4, 0, 0, 0, 0});
    EXPECT_EQ(read(1, none), own);
    EXPECT_EQ(read(2, Words({0})),
              Join(Words({1, 3}), Text("ms_diduv_plugin_detection"), test::Hex("00 00000000 00")));
    EXPECT_EQ(read(3, Words({0})), Join(Words({7}), none, none, none, none, none, own, none));
    EXPECT_EQ(read(4, Bytes(24)),
              Join(Words({5}), Text("Windows"), Text(osinfo_current_version()),
                   Text(osinfo_architecture()), Text("Microsoft"), Text(osinfo_product_name())));
    EXPECT_EQ(read(5, Bytes(12)),
              Join(Words({2}), Text(get_machine_id()), Text(session_info::get_user_id())));

    const win_hardware_info& machine = hardware_info_instance();
    ASSERT_GT(machine.totalmemory, 0);
    Bytes hardware = Join(
        Words({0, 1, 3, 2}), Text(machine.cpumodel),
        Words({static_cast<std::uint32_t>(machine.numberofprocessors), 1, machine.gpus.size()}));
    for (const auto& gpu : machine.gpus) {
        hardware = Join(hardware, Words({2}), Text(gpu.name), Text(gpu.driver));
    }
    EXPECT_EQ(service.Request(control, 7, Words({0})),
              Join(hardware, Words({1}),
                   std::bit_cast<std::array<std::uint8_t, 8>>(machine.totalmemory)));
}

TEST_F(PluginDeployment, ReportsAtOnceWhenNoDialogIsShown) {
    RemoteService service(host_, 1);
    const auto installer = service.ConstructInstaller();
    {
        NorvanUtility::RegUtil registry;
        standin::StagedKey installed(
            HKEY_LOCAL_MACHINE,
            LR"(Software\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes\)" +
                registry.PackGuid(L"" LUMORA_PLUGIN_UPGRADE_CODE));
        installed.SetText(std::wstring(32, L'7'), L"");
        service.PromptAndInstall(installer, kPlugin);
        EXPECT_THAT(service.TakeCallbacks(), ElementsAre("1: permission 3", "1: status 2"));
    }

    standin::WriteUserSetting(kChoiceKey, kChoice, 1U);
    service.PromptAndInstall(installer, kPlugin);
    EXPECT_THAT(service.TakeCallbacks(), ElementsAre("1: permission 3", "1: status 0"));
    EXPECT_THAT(TakeEvents(), IsEmpty());

    standin::WriteUserSetting(kChoiceKey, kChoice, 0U);
    const auto expect_refused = [&](const std::string& why) {
        SCOPED_TRACE(why);
        service.PromptAndInstall(installer, kPlugin);
        EXPECT_THAT(service.TakeCallbacks(), ElementsAre("1: permission 3", "1: status 1"));
        EXPECT_THAT(TakeEvents(),
                    ElementsAre(Properties{{"appName", kPlugin}, {"installStatus", "1"}}));
        EXPECT_THAT(standin::RunningChildren("PluginInstallDialog.exe"), IsEmpty());
    };
    // The dialog is signed and whole, and only the verdict of its check says otherwise.
    for (const auto& [verdict, what] : kRefusedVerdicts) {
        const GivenVerdict given(L"PluginInstallDialog.exe", verdict);
        expect_refused(what);
        EXPECT_EQ(given.given(), 1) << what;
    }
    for (const Flaw flaw : {Flaw::kMissing, Flaw::kUnsigned, Flaw::kMisnamed, Flaw::kTampered}) {
        site_.Spoil(kDialog, flaw);
        expect_refused("flaw " + std::to_string(static_cast<int>(flaw)));
    }
}

TEST_F(PluginDeployment, ReportsWhatCameOfTheDialog) {
    const struct {
        const char* process;
        int choice, dialog_exit;
        std::optional<DWORD> install_exit;
        std::vector<std::string> callbacks;
        std::vector<std::string> event;  ///< userAction, installStatus, installFailReason
        bool choice_is_kept = true;
    } cases[] = {
        {kPlugin, 0, 0, 0, {"1: permission 0", "1: status 0"}, {"0", "0", "0"}},
        {kPlugin, 0, 0, 0x80070643, {"1: permission 0", "1: status 0"}, {"0", "1", "2147944003"}},
        {"other.exe", 0, 0, 0, {"1: permission 0", "1: status 0"}, {"0", "1", "1"}},
        {kPlugin, 0, 3, {}, {"1: permission 0", "1: status 1"}, {"0", "1", "1"}, false},
        {kPlugin, 7, 0, {}, {"1: permission 2"}, {"2"}},
        {kPlugin, 1, 3, {}, {"1: permission 1"}, {"1"}},
    };
    RemoteService service(host_, 1);
    const auto installer = service.ConstructInstaller();
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        const ScopedVariable choice(standin::dialog::kChoice, std::to_string(row.choice));
        const ScopedVariable exit_code(standin::dialog::kExitCode, std::to_string(row.dialog_exit));
        std::optional<InstallStatusKey> install_status;
        if (row.install_exit) install_status.emplace(*row.install_exit);

        service.PromptAndInstall(installer, row.process);
        EXPECT_EQ(service.TakeCallbacks(1), row.callbacks);

        const char* const names[] = {"userAction", "installStatus", "installFailReason"};
        Properties event{{"appName", row.process}};
        for (std::size_t i = 0; i < row.event.size(); ++i)
            event.emplace_back(names[i], row.event[i]);
        EXPECT_THAT(TakeEvents(), ElementsAre(event));
        EXPECT_EQ(standin::ReadUserSetting(kChoiceKey, kChoice).has_value(), row.choice_is_kept);
    }
}

// The worker posts the end of an install to the window of the thread that created the context, and
// that thread may take the message before the worker has gone on from posting it.
TEST_F(PluginDeployment, TheEndOfAnInstallIsHeardHoweverSoonTheWindowTakesIt) {
    constexpr int kInstalls = 3;
    const ScopedVariable choice(standin::dialog::kChoice, "0");
    RemoteService service(host_, 1);
    const auto installer = service.ConstructInstaller();
    const test::PostsTakenFirst taken_first(GetModuleHandleW(L"lumora.dll"), WM_USER);
    for (int install = 0; install < kInstalls; ++install) {
        service.PromptAndInstall(installer, kPlugin);
        EXPECT_THAT(service.TakeCallbacks(2), ElementsAre("1: permission 0", "1: status 0"));
    }
    EXPECT_EQ(taken_first.Reached(), kInstalls);
    EXPECT_EQ(TakeEvents().size(), static_cast<std::size_t>(kInstalls));
}

/// The handles that the install dialog held inheritable as it started, as it reports them.
class InheritedHandleReport {
public:
    InheritedHandleReport() { std::filesystem::remove(file_); }
    ~InheritedHandleReport() { std::filesystem::remove(file_); }

    /// The report of the last start, which it takes; none when no dialog reported.
    std::optional<std::vector<std::string>> Take() const {
        std::ifstream lines(file_);
        if (!lines.is_open()) return std::nullopt;
        std::vector<std::string> handles;
        for (std::string line; std::getline(lines, line);) handles.push_back(line);
        lines.close();
        std::filesystem::remove(file_);
        return handles;
    }

private:
    const std::filesystem::path file_ =
        std::filesystem::temp_directory_path() / "dialog's inherited handles.txt";
    const ScopedVariable variable_{standin::dialog::kInherited, file_.string()};
};

// Another part of the client keeps a handle inheritable while the dialog starts. The dialog
// inherits nothing: it holds what a program started without inheritance holds, which under Wine
// includes the handles of a console of its own.
TEST_F(PluginDeployment, TheDialogInheritsNoHandleOfTheClient) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const Handle kept(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_THAT(test::InheritableHandles(),
                Contains(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(kept.get()))));
    const InheritedHandleReport report;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(site_.Installed(kDialog).c_str(), nullptr, nullptr, nullptr, FALSE,
                               0, nullptr, nullptr, &startup, &started));
    const Handle process(started.hProcess), thread(started.hThread);
    ASSERT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
    const auto uninherited = report.Take();
    ASSERT_TRUE(uninherited) << "a dialog started without inheritance did not report";

    const ScopedVariable choice(standin::dialog::kChoice, "0");
    RemoteService service(host_, 1);
    service.PromptAndInstall(service.ConstructInstaller(), kPlugin);
    EXPECT_THAT(service.TakeCallbacks(2), ElementsAre("1: permission 0", "1: status 0"));
    EXPECT_EQ(report.Take(), uninherited);
}

TEST_F(PluginDeployment, ContextsAndDialogsDoNotMeet) {
    RemoteService service(host_, 1);
    RemoteService other(host_, 2);
    const auto first = service.ConstructInstaller();
    const auto second = service.ConstructInstaller();
    EXPECT_EQ(other.Request(first, 1, Join(Words({1}), Bytes(5))), Words({6, 0}));
    other.ConstructInstaller();

    const DialogGate first_gate("first dialog");
    service.PromptAndInstall(first, kPlugin);
    const DialogGate second_gate("second dialog");
    service.PromptAndInstall(second, kPlugin);
    second_gate.Open();
    EXPECT_THAT(service.TakeCallbacks(1), ElementsAre("2: permission 2"));
    first_gate.Open();
    EXPECT_THAT(service.TakeCallbacks(1), ElementsAre("1: permission 2"));
    EXPECT_THAT(other.TakeCallbacks(), IsEmpty());
}

TEST_F(PluginDeployment, ADialogThatOutlivesItsContextIsNeverReported) {
    const std::function<void()> endings[] = {
        [&] { host_.Destroy(1); },
        [&] { client_.Close(), Connect(); },
        [&] { std::thread([&] { client_.Close(); }).join(), Connect(); },
    };
    for (const auto& end : endings) {
        RemoteService service(host_, 1);
        const DialogGate gate("abandoned dialog");
        service.PromptAndInstall(service.ConstructInstaller(), "abandoned.exe");

        // A second one has ended, and its report waits in the thread's queue.
        const DialogGate no_gate("finished dialog");
        service.PromptAndInstall(service.ConstructInstaller(), "finished.exe");
        no_gate.Open();
        MSG queued;
        for (int tries = 0; !PeekMessageW(&queued, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
             Sleep(10)) {
            ASSERT_LT(++tries, 6000);
        }

        end();
        // It ends before the later dialog has even started.
        const auto abandoned = standin::RunningChildren("PluginInstallDialog.exe");
        ASSERT_FALSE(abandoned.empty());
        gate.Open();
        EXPECT_TRUE(standin::AllEnd(abandoned));
        RemoteService later(host_, 2);
        later.PromptAndInstall(later.ConstructInstaller(), "later.exe");
        EXPECT_THAT(later.TakeCallbacks(1), ElementsAre("1: permission 2"));
        EXPECT_THAT(TakeEvents(),
                    ElementsAre(Properties{{"appName", "later.exe"}, {"userAction", "2"}}));
        EXPECT_EQ(host_.Destroy(2), 0U);
        EXPECT_EQ(host_.Unread(), 0U);
        EXPECT_EQ(FindWindowA("pd_message_window", nullptr), nullptr);
    }
}

/// Runs a task on another thread, and waits for it, when the calling thread next begins to create
/// a window.
class DuringTheNextWindowCreation {
public:
    explicit DuringTheNextWindowCreation(std::function<void()> task)
        : hook_(SetWindowsHookExW(WH_CBT, &Hook, nullptr, GetCurrentThreadId())) {
        task_ = std::move(task);
    }
    ~DuringTheNextWindowCreation() { UnhookWindowsHookEx(hook_); }

    bool Ran() const { return !task_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HCBT_CREATEWND && task_) std::thread(std::exchange(task_, nullptr)).join();
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

    static inline std::function<void()> task_;
    HHOOK hook_;
};

// The client may deliver the host's messages on several threads, so a destroy can arrive while the
// context that it ends is still being made.
TEST_F(PluginDeployment, ADestroyThatOvertakesTheCreateEndsTheContext) {
    std::uint32_t destroyed = ~0U;
    {
        const DuringTheNextWindowCreation overtake([&] { destroyed = host_.Destroy(1); });
        EXPECT_EQ(host_.Create(1, Host::kPluginDeployment), 0U);
        ASSERT_TRUE(overtake.Ran());
    }
    EXPECT_EQ(destroyed, 0U);
    EXPECT_EQ(FindWindowA("pd_message_window", nullptr), nullptr);

    RemoteService service(host_, 1);
    EXPECT_EQ(service.Construct(RemoteService::kEngineControl).id, 1U);
    EXPECT_EQ(host_.Destroy(1), 0U);
    EXPECT_EQ(host_.Unread(), 0U);
}

// The client may deliver on several threads. A destroy that comes while another thread is still in
// a delivery for the context answers once that has sent its last, and nothing of the context
// follows the answer: the host may already have given its id to a new one.
TEST_F(PluginDeployment, ADestroyedContextStaysSilent) {
    // Enough for a destroy that does not wait for the delivery to be answered meanwhile.
    constexpr DWORD kGraceMs = 1000;
    RemoteService service(host_, 1);
    const auto installer = service.ConstructInstaller();
    // No dialog can start, so the outcome is reported, and counted, inside the delivery.
    site_.Spoil(kDialog, Flaw::kMissing);

    std::atomic<bool> started = false;
    bool overtaken = false;
    std::uint32_t destroyed = ~0U;
    const SimpleEvent destroying = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent answered = win32::make_event(/*auto_reset=*/false);
    std::thread destroyer;
    analytics_.OnEachCall([&] {
        if (started.exchange(true)) return;
        destroyer = std::thread([&] {
            destroying.Set();
            destroyed = host_.Destroy(1);
            while (host_.TryReceive(1)) continue;  // What came before the answer.
            answered.Set();
        });
        // However long the thread takes to start, the grace begins once the destroy is on its way.
        overtaken = destroying.Wait(60'000);
        WaitForSingleObject(answered.get(), kGraceMs);
    });
    const Bytes request = RemoteService::PromptAndInstallRequest(installer, kPlugin);
    for (const Bytes& chunk : Host::Chunks(1, Host::kData, Join(Words({request.size()}), request)))
        client_.Deliver(chunk);
    ASSERT_TRUE(destroyer.joinable());
    destroyer.join();
    ASSERT_TRUE(overtaken);
    analytics_.OnEachCall(nullptr);

    EXPECT_EQ(destroyed, 0U);
    host_.Unread();
    EXPECT_EQ(host_.TryReceive(1).value_or(Bytes{}), Bytes{});
}

TEST_F(PluginDeployment, GoesOnAfterMalformedMessages) {
    RemoteService service(host_, 1);
    const auto installer = service.ConstructInstaller();
    const Bytes request = RemoteService::Message(installer, 3, Words({2, 6, 0xffffffff}));
    for (const std::size_t size : {1, 11, 12, 20}) {
        EXPECT_EQ(host_.Send(1, std::span(request).first(size)), 0U);
    }
    EXPECT_EQ(host_.Send(1, RemoteService::Message(installer, 9, Words({0}))), 0U);
    EXPECT_EQ(host_.Unread(), 0U);
    EXPECT_EQ(service.Request(installer, 3, Words({2, 6, 0xffffffff})), Words({4, 0}));
    EXPECT_EQ(service.Construct(RemoteService::kEngineControl).id, 2U);

    std::uint32_t secret_of_process_0[66] = {};
    EXPECT_EQ(client_.Set(0x4a, secret_of_process_0, 264), 1000U);
}

}  // namespace
