#include "telemetry/utility/file_util.h"

#include <aclapi.h>
#include <shlobj.h>

#include <array>
#include <cstdarg>
#include <ctime>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gmock/gmock.h>

#include "driver/win32/text.h"
#include "telemetry/utility/com.h"
#include "tests/support/debugger_output.h"
#include "tests/support/wine_unix.h"
#include "tests/telemetry/thread_state.h"

namespace NorvanUtility {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

/// The real files, but for the faults that a test switches on.
struct FaultyFiles : NrvFileApiWrapper {
    BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* at) override {
        impersonating = static_cast<bool>(test::ThreadToken());
        return failing ? Fail(ERROR_CRC) : ::ReadFile(file, buffer, size, read, at);
    }
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                   OVERLAPPED* at) override {
        return failing ? Fail(ERROR_CRC) : ::WriteFile(file, buffer, size - short_by, written, at);
    }
    BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) override {
        const BOOL known = ::GetFileSizeEx(file, size);
        size->HighPart += huge;
        return known;
    }
    int SHFileOperationW(SHFILEOPSTRUCTW* operation) override {
        shell_flags = operation->fFlags;
        operation->fAnyOperationsAborted = failing;
        return failing ? 0 : ::SHFileOperationW(operation);
    }

    bool failing = false;
    bool huge = false;
    DWORD short_by = 0;
    bool impersonating = false;
    int shell_flags = 0;
};

/// The system's hashing, and a conversion that nearly doubles its input. The n-th step can fail.
struct Crypt : ICryptApiWrapper {
    ~Crypt() override { EXPECT_EQ(open, 0); }

    BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR name, DWORD type,
                              DWORD flags) override {
        return Step() && ::CryptAcquireContextW(provider, container, name, type, flags) && ++open;
    }
    BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                         HCRYPTHASH* hash) override {
        return Step() && ::CryptCreateHash(provider, algorithm, key, flags, hash) && ++open;
    }
    BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) override {
        return Step() && ::CryptHashData(hash, data, size, flags);
    }
    BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD what, BYTE* data, DWORD* size,
                           DWORD flags) override {
        return Step() && ::CryptGetHashParam(hash, what, data, size, flags);
    }
    BOOL ConvertBlock(const BYTE* input, DWORD size, BYTE* output, DWORD* room, DWORD) override {
        EXPECT_EQ(*room, 2 * size);
        *room = std::copy_n(input, size, std::copy_n(input, size - 1, output)) - output;
        return Step();
    }
    BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) override {
        --open;
        return ::CryptReleaseContext(provider, flags);
    }
    BOOL CryptDestroyHash(HCRYPTHASH hash) override {
        --open;
        return ::CryptDestroyHash(hash);
    }
    bool Step() { return steps_until_failure-- != 0 || Fail(ERROR_BAD_UNIT); }

    int steps_until_failure = -1;
    int open = 0;
};

class FileUtilTest : public test::TidyTest {
protected:
    FileUtilTest() { fs::create_directory(folder); }
    ~FileUtilTest() override { fs::remove_all(folder); }

    /// Writes a file, and the directories above it.
    std::wstring Put(const wchar_t* name, const std::string& contents = "x") const {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << contents;
        return folder / name;
    }

    static std::string Contents(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    void SetLastAccess(const wchar_t* name, std::uint64_t seconds_ago) const {
        const std::uint64_t ticks = (_time64(nullptr) - seconds_ago + 11'644'473'600) * 10'000'000;
        const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        const Handle directory(CreateFileW((folder / name).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
        ASSERT_TRUE(SetFileTime(directory.get(), nullptr, &time, nullptr));
    }

    /// The first directory that a process cleans is never removed: in every test, that is `folder`.
    HRESULT CleanFolder(int days = 0, int hours = 1) {
        return util.DeleteOlderThan(folder, days, hours, 0, 0);
    }

    const fs::path folder = fs::temp_directory_path() / L"lumora_file_util_test";
    const std::wstring missing = folder / L"missing";
    std::unique_ptr<FaultyFiles> owned_files = std::make_unique<FaultyFiles>();
    FaultyFiles& files = *owned_files;
    FileUtil util{std::move(owned_files), test::ServiceWithShell::Make};
    Crypt crypt;
    DWORD error = 99;
};

TEST_F(FileUtilTest, HashesFilesOfAnyLength) {
    EXPECT_EQ(util.ComputeFileMd5(crypt, Put(L"f", ""), error),
              L"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(util.ComputeFileMd5(crypt, Put(L"f", std::string(2500, 'a')), error),
              L"02cc5d5de2e53b5ed3f09a965bd77700");
    EXPECT_EQ(error, 0U);
}

TEST_F(FileUtilTest, WritesTheDigestThroughTheReplaceableFormat) {
    struct Shouting : FileUtil {
        std::wstring Format(const wchar_t* format, ...) override {
            std::va_list arguments;
            va_start(arguments, format);
            std::wstring digits;
            for (int i = 0; i < 2; ++i) {
                digits += static_cast<wchar_t>(
                    std::towupper(static_cast<wint_t>(va_arg(arguments, int))));
            }
            va_end(arguments);
            EXPECT_STREQ(format, L"%c%c");
            return digits;
        }
    } shouting;
    EXPECT_EQ(shouting.ComputeFileMd5(crypt, Put(L"f", ""), error),
              L"D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(FileUtilTest, ReportsEachStepOfHashingThatFailsAndReleasesAll) {
    const std::wstring path = Put(L"f");
    const auto error_of = [&](const std::wstring& file) {
        EXPECT_EQ(util.ComputeFileMd5(crypt, file, error), L"");
        return error;
    };
    test::ExpectNoHandleLeak([&] {
        for (int step = 0; step < 4; ++step) {
            crypt.steps_until_failure = step;
            EXPECT_EQ(error_of(path), DWORD{ERROR_BAD_UNIT});
        }
    });
    EXPECT_EQ(error_of(missing), DWORD{ERROR_FILE_NOT_FOUND});
    files.failing = true;
    EXPECT_EQ(error_of(path), DWORD{ERROR_CRC});
}

TEST_F(FileUtilTest, ReadsADecodedFileAsUtf8AndReportsFailures) {
    const auto read = [&](const std::wstring& path) {
        const std::wstring text = util.ReadDecodedFile(crypt, path, error);
        return std::pair(text, static_cast<int>(error));
    };
    EXPECT_EQ(read(Put(L"f", "\xC3\xBC!")), std::pair(L"\u00FC\u00FC!"s, 0));
    EXPECT_EQ(read(Put(L"f", "")), std::pair(L""s, 0));
    EXPECT_THROW(read(Put(L"f", "\xFF")), std::range_error);
    EXPECT_EQ(read(missing), std::pair(L""s, int{ERROR_FILE_NOT_FOUND}));
    crypt.steps_until_failure = 0;
    EXPECT_EQ(read(Put(L"f")), std::pair(L""s, int{ERROR_BAD_UNIT}));
    files.failing = true;
    EXPECT_EQ(read(Put(L"f")), std::pair(L""s, int{ERROR_CRC}));
}

TEST_F(FileUtilTest, WritesAndReadsWholeFilesAsItselfOrAsTheUser) {
    const std::wstring path = Put(L"f", "what was there before");
    test::ExpectNoHandleLeak([&] {
        for (const bool as_user : {false, true}) {
            std::string text;
            EXPECT_TRUE(util.WriteFileText(path, "a\0b\n"s, as_user));
            EXPECT_TRUE(util.ReadFileText(path, text, as_user));
            EXPECT_EQ(text, "a\0b\n"s);
            EXPECT_EQ(files.impersonating, as_user);

            EXPECT_TRUE(util.WriteWideText(path.c_str(), L"A\u20AC", as_user));
            EXPECT_EQ(Contents(path), "A\0\xAC\x20"s);
            std::string buffer = "....";
            EXPECT_TRUE(util.ReadFileToBuffer(path.c_str(), buffer.data(), 3, as_user));
            EXPECT_EQ(buffer, "A\0\xAC."s);
        }
    });
}

TEST_F(FileUtilTest, AnswersFalseUnlessAllWasReadOrWritten) {
    const std::wstring path = Put(L"f");
    std::string text = "old";
    EXPECT_FALSE(util.ReadFileText(missing, text, false));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(util.ReadFileText(Put(L"empty", ""), text, false));
    files.huge = true;
    EXPECT_FALSE(util.ReadFileText(path, text, false));
    files.huge = false;

    files.short_by = 1;
    EXPECT_FALSE(util.WriteFileText(path, "abc", false));
    EXPECT_FALSE(util.WriteWideText(path.c_str(), L"abc", false));
    files.failing = true;
    char byte = 0;
    EXPECT_FALSE(util.ReadFileText(path, text, true));
    EXPECT_FALSE(util.ReadFileToBuffer(path.c_str(), &byte, 1, true));
    EXPECT_FALSE(util.WriteFileText(path, "abc", true));
}

TEST_F(FileUtilTest, TouchesNothingAsAUserWhoCannotBeFound) {
    FileUtil alone(std::make_unique<NrvFileApiWrapper>(), test::UserWithoutShell::Make);
    const std::wstring path = Put(L"f", "kept");
    std::string text;
    bool existed = false;
    EXPECT_FALSE(alone.ReadFileText(path, text, true));
    EXPECT_FALSE(alone.WriteFileText(path, "lost", true));
    EXPECT_FALSE(alone.DeleteWithShell(path.c_str(), existed, true, true));
    EXPECT_TRUE(existed);
    EXPECT_EQ(Contents(path), "kept");
}

TEST_F(FileUtilTest, DeletesThroughTheShell) {
    Put(L"tree\\leaf");
    const std::wstring tree = folder / L"tree";
    bool existed = false;
    files.failing = true;
    EXPECT_FALSE(util.DeleteWithShell(tree.c_str(), existed, false, false));
    EXPECT_EQ(files.shell_flags, 0x454);  // Silent, no confirmation, no error dialog, undo.

    files.failing = false;
    EXPECT_TRUE(util.DeleteWithShell(tree.c_str(), existed, true, true));
    EXPECT_EQ(files.shell_flags, 0x414);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(util.DeleteWithShell(tree.c_str(), existed, true, false));
    EXPECT_FALSE(existed);
}

TEST_F(FileUtilTest, CleansFilesOfAnyAgeAndOnlyOldSubdirectories) {
    for (const auto* name :
         {L"f", L"young\\f", L"old\\f", L"old\\old\\f", L"mixed\\f", L"mixed\\young\\f"}) {
        Put(name);
    }
    for (const auto* name : {L"old", L"old\\old", L"mixed"}) SetLastAccess(name, 3700);
    SetLastAccess(L"young", 3000);

    EXPECT_EQ(CleanFolder(), E_FAIL);
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        left.push_back(entry.path().lexically_relative(folder));
    }
    EXPECT_THAT(left, testing::UnorderedElementsAre(L"young", L"young\\f", L"mixed",
                                                    L"mixed\\young", L"mixed\\young\\f"));

    const fs::path young = folder / L"young";
    {
        const std::ifstream in_use(young / L"f");
        EXPECT_EQ(util.DeleteOlderThan(young, 0, 0, 0, 0), ERROR_UNABLE_TO_CLEAN);
    }
    EXPECT_EQ(util.DeleteOlderThan(young, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(util.DeleteOlderThan(young, 0, 0, 0, 0), E_FAIL);
    EXPECT_EQ(util.DeleteOlderThan(L"", 0, 0, 0, 0), E_FAIL);
}

TEST_F(FileUtilTest, CleaningHonoursALimitBeyond32BitsAndKeepsTheRoot) {
    const std::wstring file = Put(L"old\\f");
    SetLastAccess(L"old", 3700);
    CleanFolder(30'000);
    EXPECT_TRUE(fs::exists(file));
    CleanFolder();
    EXPECT_TRUE(fs::is_empty(folder));
}

/// A junction. Wine can neither make nor remove one, but it shows a Unix link to a directory as a
/// reparse point too.
class DirectoryLink {
public:
    DirectoryLink(fs::path link, const fs::path& target) : link_(std::move(link)) {
        Run(on_wine_ ? "Z:\\bin\\ln -s" + Quoted(target) + Quoted(link_)
                     : "cmd /c mklink /j" + Quoted(link_) + Quoted(target),
            TRUE);
    }
    ~DirectoryLink() { Run((on_wine_ ? "Z:\\bin\\rm" : "cmd /c rmdir") + Quoted(link_), FALSE); }

private:
    std::string Quoted(const fs::path& path) const {
        return " \"" + (on_wine_ ? test::UnixName(path) : path.string()) + '"';
    }

    // A Unix process cannot be waited for.
    void Run(const std::string& command, BOOL until_link_exists) const {
        WinExec(command.c_str(), SW_HIDE);
        for (int i = 0; i < 600 && PathFileExistsW(link_.c_str()) != until_link_exists; ++i)
            Sleep(50);
    }

    const fs::path link_;
    const bool on_wine_ = !test::UnixName(link_.root_path()).empty();
};

TEST_F(FileUtilTest, CleaningDoesNotFollowALinkOutOfTheTree) {
    CleanFolder();
    const std::wstring precious = Put(L"outside\\precious");
    const std::wstring inside = Put(L"tree\\f");
    const DirectoryLink link(folder / L"tree\\link", folder / L"outside");
    ASSERT_TRUE(util.PathExists(folder / L"tree\\link\\precious"));

    util.DeleteOlderThan(folder / L"tree", 0, -1, 0, 0);  // By this limit, everything is old.
    util.DeleteOlderThan(folder / L"tree\\link", 0, -1, 0, 0);
    EXPECT_TRUE(fs::exists(precious));
    EXPECT_FALSE(fs::exists(inside));
}

TEST_F(FileUtilTest, MakesAndListsDirectories) {
    const std::wstring sub = folder / L"sub";
    Put(L"file");
    EXPECT_FALSE(util.PathExists(sub));
    EXPECT_TRUE(util.MakeDirectory(sub));
    EXPECT_FALSE(util.MakeDirectory(sub));
    EXPECT_TRUE(util.PathExists(sub));

    const auto lines = test::DebuggerOutputOf([&] {
        EXPECT_THAT(util.EnumerateDirectories(folder), ElementsAre(L"sub"));
        EXPECT_THAT(util.EnumerateDirectories(missing), IsEmpty());
    });
    EXPECT_THAT(lines, ElementsAre("Found directory: " + win32::narrow(sub) + "\n",
                                   "FindFirstFile failed Error: 3\n"));
}

TEST_F(FileUtilTest, CreatesAShortcutInWhateverApartmentTheThreadHas) {
    const std::wstring target = Put(L"target.txt");
    const std::wstring link = folder / L"new.lnk";
    EXPECT_FALSE(util.CreateShortcut(target, folder / L"bad|name.lnk", L"", L""));
    EXPECT_TRUE(util.CreateShortcut(target, Put(L"old.lnk", "kept"), L"", L""));
    EXPECT_EQ(Contents(folder / L"old.lnk"), "kept");

    const ComScope clients(COINIT_MULTITHREADED);
    EXPECT_TRUE(util.CreateShortcut(target, link, L"described", L"C:\\icon.ico"));
    ComPtr<IShellLinkW> shortcut;
    ComPtr<IPersistFile> file;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IShellLinkW, shortcut.put_void()));
    ASSERT_HRESULT_SUCCEEDED(shortcut->QueryInterface(IID_IPersistFile, file.put_void()));
    ASSERT_HRESULT_SUCCEEDED(file->Load(link.c_str(), STGM_READ));
    wchar_t text[MAX_PATH] = {};
    shortcut->GetPath(text, MAX_PATH, nullptr, 0);
    EXPECT_EQ(text, target);
    shortcut->GetDescription(text, MAX_PATH);
    EXPECT_STREQ(text, L"described");
    int index = -1;
    shortcut->GetIconLocation(text, MAX_PATH, &index);
    EXPECT_EQ(std::pair(std::wstring(text), index), std::pair(L"C:\\icon.ico"s, 0));
}

TEST_F(FileUtilTest, GrantsEveryoneAccessAndKeepsTheOtherEntries) {
    const std::wstring path = Put(L"f");
    const auto access_list = [&] {
        win32::local_ptr<void> descriptor;
        win32::local_ptr<char> text;
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, descriptor.put());
        ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, text.put(), nullptr);
        return std::string(text ? text.get() : "");
    };
    // Wine keeps only what Unix permissions can say, which is less than all.
    const auto everyone_has_all =
        testing::AnyOf(testing::HasSubstr(";FA;;;WD)"), testing::HasSubstr(";0x1301ff;;;WD)"));
    ASSERT_THAT(access_list(), testing::Not(everyone_has_all));
    util.GrantEveryoneAccess(path, AccessLevel::kAll);
    EXPECT_THAT(access_list(), testing::AllOf(everyone_has_all, testing::HasSubstr(";;;SY)")));
}

TEST_F(FileUtilTest, ReadsVersionsAndNames) {
    struct Versioned : NrvFileApiWrapper {
        DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD capacity) override {
            return ::GetModuleFileNameW(GetModuleHandleW(L"kernel32.dll"), buffer, capacity);
        }
        BOOL VerQueryValueW(const void* block, LPCWSTR name, void** value, UINT* size) override {
            if (!::VerQueryValueW(block, name, value, size)) return FALSE;
            static_cast<VS_FIXEDFILEINFO*>(*value)->dwFileVersionMS = 0x0001'0002;
            static_cast<VS_FIXEDFILEINFO*>(*value)->dwFileVersionLS = 0xFFFF'0004;
            return TRUE;
        }
    };
    EXPECT_EQ(FileUtil(std::make_unique<Versioned>()).GetProcessFileVersion(), L"1.2.65535.4");
    EXPECT_EQ(util.GetFileVersion(Put(L"f.txt").c_str()), L"");
    EXPECT_EQ(util.GetFileVersion(nullptr), L"");

    EXPECT_EQ(util.GetFileName(Put(L"f.txt")), L"f.txt");
    EXPECT_EQ(util.GetFileName(missing), L"");
    EXPECT_EQ(util.GetFileName(L"."), L"");
    EXPECT_TRUE(fs::exists(util.GetProcessDirectory() + L"telemetry_utility_test.exe"));
}

TEST_F(FileUtilTest, ConvertsTextsAndTimes) {
    const std::wstring long_text(5000, L'x');
    EXPECT_EQ(util.Format(L"%s-%03d", long_text.c_str(), 7), long_text + L"-007");

    EXPECT_EQ(util.ExtractBetween(L"]a<[b]c]", L"<[", L"]"), L"b");
    EXPECT_EQ(util.ExtractBetween(L"a[b", L"[", L"]"), L"");
    EXPECT_EQ(util.ExtractBetween(L"ab]", L"[", L"]"), L"");

    constexpr FILETIME kYear2000{0x256D4000, 0x01BF53EB};
    EXPECT_EQ(util.FileTimeToUnixTime(&kYear2000), 946'684'800);
    EXPECT_EQ(util.FileTimeToUnixTime(nullptr), 0);

    std::tm local{5, 4, 3, 2, 0, 141, 0, 0, -1};
    EXPECT_EQ(util.FormatTime(_mktime64(&local)), L"02-01-2041 03:04:05");
}

}  // namespace
}  // namespace NorvanUtility
