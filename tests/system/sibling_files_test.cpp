#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "standins/client/remote_service.h"
#include "standins/dialog/dialog.h"
#include "standins/unsigned_mark.h"
#include "tests/support/wine_unix.h"
#include "tests/system/session.h"

namespace {

namespace fs = std::filesystem;
using standin::RemoteService;
using Place = standin::Site::Place;
using test::Words;
using testing::Contains;
using testing::IsEmpty;
using testing::Not;

constexpr int kAttempts = 20;
// Through a link that is pointed both ways all the while, a start or a load by the path that was
// checked took the unsigned file in one of every three to seven attempts.
constexpr int kLinkAttempts = 40;
// A library is loaded sooner after its check than a program is started.
constexpr int kLoads = 100;
constexpr char kDialog[] = "PluginInstallDialog/PluginInstallDialog.exe";
constexpr const char* kLibraries[] = {"vcsdk.dll", "mirpc.dll", "NrvAudioListener.dll",
                                      "rudova.dll"};

/// An attacker who may write in the folder of a file that the driver checks. Whenever someone has
/// opened the file without sharing its deletion, as a check does, it puts an unsigned copy in the
/// file's place the moment they let go, and some time later the signed file again.
class Swapper {
public:
    Swapper(const standin::Site& site, const fs::path& sibling)
        : target_(site.Installed(sibling)),
          staged_(fs::path(target_) += ".staged"),
          signed_(standin::Site::Original(sibling)),
          unsigned_(standin::Site::Original(sibling, standin::Site::Flaw::kUnsigned)),
          thread_([this](const std::stop_token& stop) { Run(stop); }) {}

    ~Swapper() {
        thread_.request_stop();
        thread_.join();
        std::error_code ignored;
        fs::remove(staged_, ignored);
    }

    int swaps() const { return swaps_; }

private:
    static constexpr DWORD kDwellMs = 50;

    void Run(const std::stop_token& stop) {
        while (Stage(unsigned_) && AwaitUse(stop) && Replace(stop, /*pause_ms=*/0)) {
            ++swaps_;
            Sleep(kDwellMs);
            if (!Stage(signed_) || !Replace(stop, /*pause_ms=*/1)) return;
        }
    }

    bool Stage(const fs::path& file) const {
        return CopyFileW(file.c_str(), staged_.c_str(), FALSE);
    }

    bool AwaitUse(const std::stop_token& stop) const {
        while (!stop.stop_requested()) {
            const Handle probe(CreateFileW(target_.c_str(), DELETE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
            if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) return true;
        }
        return false;
    }

    bool Replace(const std::stop_token& stop, DWORD pause_ms) const {
        while (!MoveFileExW(staged_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            if (stop.stop_requested()) return false;
            Sleep(pause_ms);
        }
        return true;
    }

    const fs::path target_;
    const fs::path staged_;
    const fs::path signed_;
    const fs::path unsigned_;
    std::atomic<int> swaps_ = 0;
    std::jthread thread_;
};

/// An attacker who owns a link on the way to a file that the driver checks: the first step below
/// the folder where the file is installed. It points the link at a signed installation and at an
/// unsigned one in turn, as fast as it can, until it is stopped. The link is a Unix symbolic link,
/// which only the Unix side can point elsewhere in one step.
class Repointer {
public:
    Repointer(const standin::Site& site, const fs::path& sibling)
        : link_(FirstStep(site, sibling)),
          stop_(site.folder() / (link_.filename() += ".stop")),
          done_(site.folder() / (link_.filename() += ".done")) {
        const fs::path signed_way = site.folder() / "signed" / link_.filename();
        const fs::path unsigned_way = site.folder() / "unsigned" / link_.filename();
        fs::create_directories(signed_way.parent_path());
        fs::rename(link_, signed_way);
        const fs::path unsigned_file = site.folder() / "unsigned" / sibling;
        fs::create_directories(unsigned_file.parent_path());
        fs::copy_file(standin::Site::Original(sibling, Flaw::kUnsigned), unsigned_file);

        const fs::path script = site.folder() / (link_.filename() += ".sh");
        const std::string link = test::UnixName(link_);
        const std::string done = test::UnixName(done_);
        std::ofstream(script, std::ios::binary)
            << "set -- '" << test::UnixName(signed_way) << "' '" << test::UnixName(unsigned_way)
            << "'\nflips=0\nuntil [ -e '" << test::UnixName(stop_) << "' ]; do\n"
            << "  for way; do ln -sfn \"$way\" '" << link << ".new' && mv -Tf '" << link
            << ".new' '" << link << "'; done\n"
            << "  flips=$((flips + 1))\ndone\nrm -f '" << link << "'\n"
            << "echo $flips >'" << done << ".part' && mv '" << done << ".part' '" << done << "'\n";
        if (!test::StartUnixScript(test::UnixName(script)) || !Await(link_)) {
            throw std::runtime_error("the link is not being pointed");
        }
    }

    ~Repointer() { Stop(); }

    /// Stops it, and gives how often it pointed the link both ways; the link is then gone.
    int Stop() const {
        if (!fs::exists(done_)) {
            const std::ofstream stop(stop_);
            if (!Await(done_)) return 0;
        }
        int flips = 0;
        std::ifstream(done_) >> flips;
        return flips;
    }

private:
    using Flaw = standin::Site::Flaw;

    static fs::path FirstStep(const standin::Site& site, const fs::path& sibling) {
        fs::path step = site.Installed(sibling);
        for (fs::path rest = sibling; rest.has_parent_path(); rest = rest.parent_path()) {
            step = step.parent_path();
        }
        return step;
    }

    static bool Await(const fs::path& file) {
        for (int i = 0; i < 1200 && !fs::exists(file); ++i) Sleep(50);
        return fs::exists(file);
    }

    const fs::path link_;
    const fs::path stop_;
    const fs::path done_;
};

class SiblingFiles : public Session {
protected:
    /// How many of the attempts started or loaded the file, and how many of those an unsigned one.
    struct Outcome {
        int ran = 0;
        int ran_unsigned = 0;
    };

    // The first two need the driver open.

    Outcome StartEngines(std::uint32_t attempts) {
        Outcome outcome;
        for (std::uint32_t context = 1; context <= attempts; ++context) {
            if (host_.Create(context, Host::kEngine) != 0) {
                EXPECT_EQ(host_.AwaitStatus(context), 0x81U);
                continue;
            }
            // Its greeting, which it sends after it marked itself, begins with its process id.
            const Handle engine(
                OpenProcess(SYNCHRONIZE, FALSE, test::WordAt(host_.Receive(context), 4)));
            host_.Destroy(context);
            // Until it has ended, its file cannot be replaced, and the next start would not be
            // raced.
            EXPECT_EQ(WaitForSingleObject(engine.get(), 60'000), WAIT_OBJECT_0);
            Count(outcome, AnUnsignedStandinRan());
        }
        return outcome;
    }

    Outcome Install(int attempts) {
        RemoteService service(host_, 1);
        const auto installer = service.ConstructInstaller();
        const standin::ScopedVariable granted(standin::dialog::kChoice, "0");
        Outcome outcome;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            service.PromptAndInstall(installer, "plugin.exe");
            // The status comes once the dialog has ended, or at once when none was started.
            if (service.TakeCallbacks(2).back().ends_with("status 0")) {
                Count(outcome, AnUnsignedStandinRan());
            }
        }
        return outcome;
    }

    Outcome LoadListeners(int attempts) {
        Outcome outcome;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            Connect();
            if (const HMODULE listener = GetModuleHandleA("NrvAudioListener.dll")) {
                Count(outcome, !standin::CarriesSignature(listener));
            }
            client_.Close();
        }
        return outcome;
    }

private:
    static void Count(Outcome& outcome, bool ran_unsigned) {
        ++outcome.ran;
        outcome.ran_unsigned += ran_unsigned;
    }

    /// Whether one ran since this was last asked.
    static bool AnUnsignedStandinRan() { return fs::remove(standin::kRanUnsigned); }
};

TEST_F(SiblingFiles, AnEngineSwappedAfterItsCheckNeverRuns) {
    Connect();
    const Swapper swapper(site_, "MavRtcEngine.exe");
    const Outcome outcome = StartEngines(kAttempts);
    EXPECT_EQ(outcome.ran_unsigned, 0);
    EXPECT_GT(outcome.ran, 0);
    EXPECT_GT(swapper.swaps(), 0);
}

TEST_F(SiblingFiles, ADialogSwappedAfterItsCheckNeverRuns) {
    Connect();
    const Swapper swapper(site_, kDialog);
    const Outcome outcome = Install(kAttempts);
    EXPECT_EQ(outcome.ran_unsigned, 0);
    EXPECT_GT(outcome.ran, 0);
    EXPECT_GT(swapper.swaps(), 0);
}

TEST_F(SiblingFiles, AListenerSwappedAfterItsCheckIsNeverLoaded) {
    const Swapper swapper(site_, "NrvAudioListener.dll");
    const Outcome outcome = LoadListeners(kLoads);
    EXPECT_EQ(outcome.ran_unsigned, 0);
    EXPECT_GT(outcome.ran, 0);
    EXPECT_GT(swapper.swaps(), 0);
}

// Each is started or loaded from the path of the file checked, which no link can lead elsewhere.
TEST_F(SiblingFiles, NoneIsTakenThroughALinkRepointedAfterItsCheck) {
    const std::pair<const char*, std::function<Outcome()>> cases[] = {
        {"MavRtcEngine.exe", [&] { return Connect(), StartEngines(kLinkAttempts); }},
        {kDialog, [&] { return Connect(), Install(kLinkAttempts); }},
        {"NrvAudioListener.dll", [&] { return LoadListeners(kLinkAttempts); }},
    };
    for (const auto& [sibling, attempt] : cases) {
        SCOPED_TRACE(sibling);
        const Repointer repointer(site_, sibling);
        const Outcome outcome = attempt();
        client_.Close();
        EXPECT_EQ(outcome.ran_unsigned, 0) << "of " << outcome.ran;
        EXPECT_GT(outcome.ran, outcome.ran_unsigned);
        EXPECT_GT(repointer.Stop(), 0);
    }
}

// Each feature goes without its library as if it were absent, and no engine starts.
TEST_F(SiblingFiles, NoneIsTakenFromTheCurrentFolderOrAlongThePath) {
    for (const Place place : {Place::kCurrentFolder, Place::kFolderOnPath}) {
        SCOPED_TRACE(place == Place::kCurrentFolder ? "current folder" : "folder on the path");
        for (const char* library : kLibraries) site_.Misplace(library, place);
        standin::WriteUserSetting(R"(MAVMediaStream\ScreenRecording)", "desktop-1",
                                  std::uint64_t{0});
        client_.journal.clear();
        Connect();
        const RemoteEngine engine = StartEngine();
        engine.Say(Words({0x14, 4, 4, 0}));
        EXPECT_THAT(engine.HeardSoFar(), IsEmpty());
        engine.ReportScreenRecording();
        host_.WaitUntil([] { return standin::FindNotice(); }, "notice");
        for (const char* library : kLibraries) {
            EXPECT_EQ(GetModuleHandleA(library), nullptr) << library;
        }
        EXPECT_THAT(client_.journal, Not(Contains("InitVcSdk")));
        client_.Close();
        ASSERT_TRUE(engine.AwaitExit());

        site_.Misplace("MavRtcEngine.exe", place);
        Connect();
        EXPECT_EQ(host_.Create(1, Host::kEngine), 0x81U);
        EXPECT_EQ(host_.AwaitStatus(1), 0x81U);
        client_.Close();
        fs::copy_file(standin::Site::Original("MavRtcEngine.exe"),
                      site_.Installed("MavRtcEngine.exe"));
    }
}

}  // namespace
