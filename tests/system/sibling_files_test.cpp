#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "standins/client/remote_service.h"
#include "standins/dialog/dialog.h"
#include "standins/unsigned_mark.h"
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

class SiblingFiles : public Session {
protected:
    static bool AnUnsignedStandinRan() { return fs::exists(standin::kRanUnsigned); }
};

TEST_F(SiblingFiles, AnEngineSwappedAfterItsCheckNeverRuns) {
    Connect();
    const Swapper swapper(site_, "MavRtcEngine.exe");
    int started = 0;
    for (std::uint32_t context = 1; context <= kAttempts; ++context) {
        if (host_.Create(context, Host::kEngine) != 0) {
            EXPECT_EQ(host_.AwaitStatus(context), 0x81U);
            continue;
        }
        // Its greeting, which it sends after it marked itself, begins with its process id.
        const Handle engine(
            OpenProcess(SYNCHRONIZE, FALSE, test::WordAt(host_.Receive(context), 4)));
        ++started;
        host_.Destroy(context);
        // Until it has ended, its file cannot be replaced, and the next start would not be raced.
        EXPECT_EQ(WaitForSingleObject(engine.get(), 60'000), WAIT_OBJECT_0);
    }
    EXPECT_FALSE(AnUnsignedStandinRan());
    EXPECT_GT(started, 0);
    EXPECT_GT(swapper.swaps(), 0);
}

TEST_F(SiblingFiles, ADialogSwappedAfterItsCheckNeverRuns) {
    Connect();
    RemoteService service(host_, 1);
    const auto installer = service.ConstructInstaller();
    const standin::ScopedVariable granted(standin::dialog::kChoice, "0");
    const Swapper swapper(site_, kDialog);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        service.PromptAndInstall(installer, "plugin.exe");
        service.TakeCallbacks(2);  // The status comes once the dialog has ended.
    }
    EXPECT_FALSE(AnUnsignedStandinRan());
    EXPECT_GT(swapper.swaps(), 0);
}

TEST_F(SiblingFiles, AListenerSwappedAfterItsCheckIsNeverLoaded) {
    const Swapper swapper(site_, "NrvAudioListener.dll");
    int loaded = 0;
    for (int attempt = 0; attempt < kLoads; ++attempt) {
        Connect();
        if (const HMODULE listener = GetModuleHandleA("NrvAudioListener.dll")) {
            EXPECT_TRUE(standin::CarriesSignature(listener)) << attempt;
            ++loaded;
        }
        client_.Close();
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(swapper.swaps(), 0);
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
