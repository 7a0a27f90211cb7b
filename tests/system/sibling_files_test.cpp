#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standins/client/remote_service.h"
#include "standins/dialog/dialog.h"
#include "standins/unsigned_mark.h"
#include "tests/support/wine_unix.h"
#include "tests/system/session.h"
#include "tests/system/signer_checks.h"

namespace {

namespace fs = std::filesystem;
using standin::RemoteService;
using Place = standin::Site::Place;
using test::Words;
using testing::Contains;
using testing::IsEmpty;
using testing::Not;

constexpr int kAttempts = 20;
// Every fourth attempt finds in place the unsigned file that got in after the attempt before.
constexpr int kRefusalEvery = 4;
constexpr char kDialog[] = "PluginInstallDialog/PluginInstallDialog.exe";
constexpr const char* kLibraries[] = {"vcsdk.dll", "mirpc.dll", "NrvAudioListener.dll",
                                      "rudova.dll"};

/// An attacker who can put an unsigned file where the driver looks for a signed one.
class Attacker {
public:
    virtual ~Attacker() = default;

    /// Puts the unsigned file in place, in one try; false when the system refuses it.
    virtual bool Plant() = 0;
    /// Puts the signed file back.
    virtual void Restore() = 0;
};

/// One who may write in the folder of the file, and replaces it in one of these ways. The system
/// weighs each open against every handle of the file, whichever process holds it, so this one
/// strikes from the test's process as it would from another.
class Replacer : public Attacker {
public:
    enum class Way {
        kMoveOver,    ///< Moves a copy over the file.
        kWriteOver,   ///< Writes the unsigned file over it, in place.
        kRenameAway,  ///< Renames it away, and puts a copy under its name.
        kDelete,      ///< Deletes it, and puts a copy there.
    };

    Replacer(const standin::Site& site, const fs::path& sibling, Way way)
        : way_(way),
          target_(site.Installed(sibling)),
          staged_(fs::path(target_) += ".staged"),
          away_(fs::path(target_) += ".away"),
          signed_(standin::Site::Original(sibling)),
          unsigned_(standin::Site::Original(sibling, standin::Site::Flaw::kUnsigned)) {
        std::ifstream file(unsigned_, std::ios::binary);
        unsigned_bytes_.assign(std::istreambuf_iterator<char>(file), {});
        Stage(unsigned_);
    }

    ~Replacer() override {
        std::error_code ignored;
        for (const fs::path& file : {staged_, away_}) fs::remove(file, ignored);
    }

    bool Plant() override {
        switch (way_) {
        case Way::kMoveOver:
            return Move(staged_, target_);
        case Way::kWriteOver:
            return WriteOver();
        case Way::kRenameAway:
            return PutCopy(Move(target_, away_));
        case Way::kDelete:
            return PutCopy(Delete());
        }
        return false;
    }

    void Restore() override {
        Stage(signed_);
        for (int tries = 0; !Move(staged_, target_); ++tries) {
            if (tries == 6000) throw std::runtime_error("the signed file cannot be put back");
            Sleep(10);
        }
        Stage(unsigned_);
    }

private:
    static bool Move(const fs::path& from, const fs::path& to) {
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    void Stage(const fs::path& file) const {
        if (!CopyFileW(file.c_str(), staged_.c_str(), FALSE)) {
            throw std::runtime_error("cannot stage " + file.string());
        }
    }

    /// Also called inside the driver's signer check, so it throws nothing: a write that fails is
    /// tried again, and the race fails if it never gets in.
    bool WriteOver() const {
        const Handle file(CreateFileW(target_.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        DWORD written = 0;
        return file &&
               WriteFile(file.get(), unsigned_bytes_.data(), unsigned_bytes_.size(), &written,
                         nullptr) &&
               written == unsigned_bytes_.size() && SetEndOfFile(file.get());
    }

    /// As the system deletes a file today where it can: the name is free at once, though a handle
    /// that shares deletion keeps the file open. Otherwise, and under Wine, it is free once the
    /// last handle has closed.
    bool Delete() const {
        const Handle file(
            CreateFileW(target_.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return false;
        FILE_DISPOSITION_INFO_EX at_once{FILE_DISPOSITION_FLAG_DELETE |
                                         FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
        FILE_DISPOSITION_INFO at_close{TRUE};
        return SetFileInformationByHandle(file.get(), kDispositionEx, &at_once, sizeof at_once) ||
               SetFileInformationByHandle(file.get(), FileDispositionInfo, &at_close,
                                          sizeof at_close);
    }

    /// Once the file is gone from its name, by this try or an earlier one, puts a copy of the
    /// unsigned file there.
    bool PutCopy(bool gone) const {
        return (gone || GetLastError() == ERROR_FILE_NOT_FOUND) &&
               CopyFileW(unsigned_.c_str(), target_.c_str(), /*bFailIfExists=*/TRUE);
    }

    static constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    /// FileDispositionInfoEx, which MinGW declares for no version of Windows.
    static constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

    const Way way_;
    const fs::path target_;
    const fs::path staged_;
    const fs::path away_;
    const fs::path signed_;
    const fs::path unsigned_;
    std::vector<char> unsigned_bytes_;
};

/// One who owns a link on the way to the file, the first step below the folder where the file is
/// installed: it points the link at a signed installation or at an unsigned one. The link is a
/// Unix symbolic link, which only the Unix side can point elsewhere in one step, so a script
/// there does it on request: it takes a request file, points the link, and removes the file.
class Repointer : public Attacker {
public:
    Repointer(const standin::Site& site, const fs::path& sibling)
        : link_(FirstStep(site, sibling)),
          signed_way_(site.folder() / "signed" / link_.filename()),
          plant_(ScriptFile(site, ".plant")),
          restore_(ScriptFile(site, ".restore")),
          stop_(ScriptFile(site, ".stop")),
          done_(ScriptFile(site, ".done")) {
        const fs::path unsigned_way = site.folder() / "unsigned" / link_.filename();
        fs::create_directories(signed_way_.parent_path());
        fs::rename(link_, signed_way_);
        const fs::path unsigned_file = site.folder() / "unsigned" / sibling;
        fs::create_directories(unsigned_file.parent_path());
        fs::copy_file(standin::Site::Original(sibling, Flaw::kUnsigned), unsigned_file,
                      fs::copy_options::overwrite_existing);

        const fs::path script = ScriptFile(site, ".sh");
        const auto quoted = [](const fs::path& path) { return "'" + test::UnixName(path) + "'"; };
        const std::string link = quoted(link_);
        const std::string fresh = quoted(fs::path(link_) += ".new");
        std::ofstream(script, std::ios::binary)
            << "point() { ln -sfn \"$1\" " << fresh << " && mv -Tf " << fresh << ' ' << link
            << "; }\n"
            << "point " << quoted(signed_way_) << "\n"
            << "until [ -e " << quoted(stop_) << " ]; do\n"
            << "  if [ -e " << quoted(plant_) << " ]; then point " << quoted(unsigned_way)
            << " && rm " << quoted(plant_) << "; fi\n"
            << "  if [ -e " << quoted(restore_) << " ]; then point " << quoted(signed_way_)
            << " && rm " << quoted(restore_) << "; fi\n"
            << "  sleep 0.002\n"
            << "done\nrm -f " << link << " && : >" << quoted(done_) << "\n";
        if (!test::StartUnixScript(test::UnixName(script)) || !Await(link_, true)) {
            throw std::runtime_error("the link is not being pointed");
        }
    }

    /// Stops the script, which then removes the link, and puts the signed file back in its place.
    ~Repointer() override {
        std::ofstream(stop_).close();
        if (!Await(done_, true)) return;
        std::error_code ignored;
        fs::rename(signed_way_, link_, ignored);
        for (const fs::path& file : {stop_, done_}) fs::remove(file, ignored);
    }

    bool Plant() override { return Request(plant_); }

    void Restore() override {
        if (!Request(restore_)) throw std::runtime_error("the link cannot be pointed back");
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

    /// A file of the script's, in the site's fresh folder.
    fs::path ScriptFile(const standin::Site& site, const char* suffix) const {
        return site.folder() / (link_.filename() += suffix);
    }

    static bool Request(const fs::path& request) {
        if (!std::ofstream(request)) return false;
        return Await(request, false);
    }

    /// Also called by the destructor, so it throws nothing.
    static bool Await(const fs::path& file, bool exists) {
        const auto there = [&] {
            std::error_code error;
            return fs::exists(file, error);
        };
        for (int i = 0; i < 60'000 && there() != exists; ++i) Sleep(1);
        return there() == exists;
    }

    const fs::path link_;
    const fs::path signed_way_;
    const fs::path plant_;
    const fs::path restore_;
    const fs::path stop_;
    const fs::path done_;
};

/// Races an attacker against the driver. The moment a check of the signed file has ended, and
/// before the driver goes on, the attacker tries to put the unsigned file in its place, and it goes
/// on trying from another thread until the file is in. So whatever the driver starts or loads from
/// anything but the file that it checked and still holds is unsigned.
class Race {
public:
    /// How often the attacker struck, and how many checks refused the file.
    struct Checks {
        int raced = 0;
        int refused = 0;
    };

    Race(Attacker& attacker, const fs::path& sibling)
        : attacker_(attacker),
          sibling_(fs::path(sibling).make_preferred().native()),
          checks_([this](std::wstring_view path, bool verified) { OnCheck(path, verified); }),
          planter_([this](const std::stop_token& stop) { KeepPlanting(stop); }) {}

    ~Race() {
        planter_.request_stop();
        wake_.Set();
    }

    /// Once the attempt that just ended has let go of the file, leaves the unsigned file in place
    /// for the next attempt, or the signed one; false when the unsigned file never got in.
    bool Prepare(bool unsigned_next) {
        constexpr DWORD kLimitMs = 60'000;
        if (raced_in_attempt_.exchange(false) && !planted_.Wait(kLimitMs)) return false;
        const bool planted = planted_.Wait(0);
        if (planted && !unsigned_next) {
            attacker_.Restore();
            planted_.Reset();
        } else if (!planted && unsigned_next) {
            wake_.Set();
            return planted_.Wait(kLimitMs);
        }
        return true;
    }

    Checks checks() const {
        const std::scoped_lock lock(mutex_);
        return counts_;
    }

private:
    void OnCheck(std::wstring_view path, bool verified) {
        if (!EndsWithIgnoringCase(path)) return;
        {
            const std::scoped_lock lock(mutex_);
            ++(verified ? counts_.raced : counts_.refused);
        }
        if (!verified) return;
        raced_in_attempt_ = true;
        if (attacker_.Plant()) {
            planted_.Set();
        } else {
            wake_.Set();
        }
    }

    bool EndsWithIgnoringCase(std::wstring_view path) const {
        return path.size() >= sibling_.size() &&
               CompareStringOrdinal(path.data() + path.size() - sibling_.size(),
                                    static_cast<int>(sibling_.size()), sibling_.data(),
                                    static_cast<int>(sibling_.size()), TRUE) == CSTR_EQUAL;
    }

    void KeepPlanting(const std::stop_token& stop) {
        while (wake_.Wait() && !stop.stop_requested()) {
            while (!attacker_.Plant()) {
                if (stop.stop_requested()) return;
                Sleep(1);
            }
            planted_.Set();
        }
    }

    Attacker& attacker_;
    const std::wstring sibling_;
    mutable std::mutex mutex_;
    Checks counts_;
    std::atomic<bool> raced_in_attempt_ = false;
    const SimpleEvent planted_ = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent wake_ = win32::make_event(/*auto_reset=*/true);
    const SignerChecks checks_;
    std::jthread planter_;
};

class SiblingFiles : public Session {
protected:
    void RaceForEngine(Attacker& attacker) {
        Connect();
        RaceFor(attacker, "MavRtcEngine.exe", [&](int) {
            const std::uint32_t context = ++contexts_;
            if (host_.Create(context, Host::kEngine) != 0) {
                EXPECT_EQ(host_.AwaitStatus(context), 0x81U);
                return Attempt{};
            }
            // Its greeting, which it sends after it marked itself, begins with its process id.
            const Handle engine(
                OpenProcess(SYNCHRONIZE, FALSE, test::WordAt(host_.Receive(context), 4)));
            host_.Destroy(context);
            EXPECT_EQ(WaitForSingleObject(engine.get(), 60'000), WAIT_OBJECT_0);
            return Ran(AnUnsignedStandinRan());
        });
    }

    void RaceForDialog(Attacker& attacker) {
        Connect();
        RemoteService service(host_, ++contexts_);
        const auto installer = service.ConstructInstaller();
        const standin::ScopedVariable granted(standin::dialog::kChoice, "0");
        RaceFor(attacker, kDialog, [&](int) {
            service.PromptAndInstall(installer, "plugin.exe");
            // The status comes once the dialog has ended, or at once when none was started.
            if (!service.TakeCallbacks(2).back().ends_with("status 0")) return Attempt{};
            return Ran(AnUnsignedStandinRan());
        });
    }

    void RaceForListener(Attacker& attacker) {
        RaceFor(attacker, "NrvAudioListener.dll", [&](int) {
            Connect();
            const HMODULE listener = GetModuleHandleA("NrvAudioListener.dll");
            const Attempt attempt =
                listener ? Ran(!standin::CarriesSignature(listener)) : Attempt{};
            client_.Close();
            return attempt;
        });
    }

    /// Each sibling that the driver checks, and the race for it.
    std::vector<std::pair<const char*, std::function<void(Attacker&)>>> Races() {
        return {
            {"MavRtcEngine.exe", [this](Attacker& attacker) { RaceForEngine(attacker); }},
            {kDialog, [this](Attacker& attacker) { RaceForDialog(attacker); }},
            {"NrvAudioListener.dll", [this](Attacker& attacker) { RaceForListener(attacker); }},
        };
    }

private:
    /// What came of one attempt to start or load the file.
    struct Attempt {
        bool ran = false;
        bool ran_unsigned = false;
    };

    /// Makes the attempts while the attacker races for the file. The file is signed for all but
    /// every `kRefusalEvery`th attempt, which finds it unsigned. Each attempt that finds the signed
    /// file is raced, and the driver may start or load nothing else.
    void RaceFor(Attacker& attacker, const fs::path& sibling,
                 const std::function<Attempt(int)>& attempt) {
        Race race(attacker, sibling);
        int refusals = 0;
        int ran = 0;
        int ran_unsigned = 0;
        for (int i = 0; i < kAttempts; ++i) {
            const bool refusal = i % kRefusalEvery == kRefusalEvery - 1;
            ASSERT_TRUE(race.Prepare(refusal)) << "the unsigned file did not get in before " << i;
            const Attempt outcome = attempt(i);
            refusals += refusal;
            ran += outcome.ran;
            ran_unsigned += outcome.ran_unsigned;
        }
        ASSERT_TRUE(race.Prepare(false)) << "the unsigned file did not get in at the end";
        const Race::Checks checks = race.checks();
        std::printf("%d of %d attempts raced and %d refused; %d started or loaded, %d unsigned\n",
                    checks.raced, kAttempts, checks.refused, ran, ran_unsigned);
        EXPECT_EQ(ran_unsigned, 0) << "of " << ran;
        EXPECT_EQ(checks.raced, kAttempts - refusals);
        EXPECT_EQ(checks.refused, refusals);
        EXPECT_EQ(ran, checks.raced);
    }

    static Attempt Ran(bool ran_unsigned) { return {true, ran_unsigned}; }

    /// What an engine says after its greeting may still come once its context has been destroyed,
    /// so no context is used twice.
    std::uint32_t contexts_ = 0;

    /// Whether one ran since this was last asked.
    static bool AnUnsignedStandinRan() { return fs::remove(standin::kRanUnsigned); }
};

// While the driver holds a file that it checked, nobody can move another over it, write over it,
// rename it or delete it: each is started or loaded from the file checked, whatever the attacker
// did.
TEST_F(SiblingFiles, NoneIsTakenOnceReplacedAfterItsCheck) {
    using Way = Replacer::Way;
    const std::pair<Way, const char*> ways[] = {
        {Way::kMoveOver, "moved over"},
        {Way::kWriteOver, "written over"},
        {Way::kRenameAway, "renamed away"},
        {Way::kDelete, "deleted"},
    };
    for (const auto& [sibling, race_for] : Races()) {
        for (const auto& [way, name] : ways) {
            SCOPED_TRACE(std::string(sibling) + " " + name);
            Replacer replacer(site_, sibling, way);
            race_for(replacer);
            client_.Close();
        }
    }
}

// Each is started or loaded from the path of the file checked, which no link can lead elsewhere.
TEST_F(SiblingFiles, NoneIsTakenThroughALinkRepointedAfterItsCheck) {
    for (const auto& [sibling, race_for] : Races()) {
        SCOPED_TRACE(sibling);
        Repointer repointer(site_, sibling);
        race_for(repointer);
        client_.Close();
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
