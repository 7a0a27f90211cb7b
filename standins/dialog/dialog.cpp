// The install dialog. It shows nothing: its environment says what the user does.

#include "standins/dialog/dialog.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <fstream>

#include "driver/win32/handle.h"
#include "standins/program_path.h"
#include "standins/unsigned_mark.h"
#include "tests/support/process_usage.h"

namespace {

/// The exit code when it was not started by its own path alone, and stored nothing.
constexpr int kMisstarted = 4;

/// The process that started this one, which holds the gate; null once it has ended.
Handle OpenParent() {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            return Handle(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ParentProcessID));
        }
    }
    return {};
}

void ReportInheritedHandles(const char* file) {
    std::ofstream report(file, std::ios::trunc);
    for (const std::uint32_t handle : test::InheritableHandles()) report << handle << '\n';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (const char* file = std::getenv(standin::dialog::kInherited)) ReportInheritedHandles(file);
    standin::MarkIfUnsigned();
    if (argc != 1 || !standin::IsProgramPath(argv[0])) return kMisstarted;
    if (const char* name = std::getenv(standin::dialog::kGate)) {
        const Handle gate(OpenEventA(SYNCHRONIZE, FALSE, name));
        const Handle parent = OpenParent();
        const HANDLE ends[] = {gate.get(), parent.get()};
        if (!gate || !parent || WaitForMultipleObjects(2, ends, FALSE, INFINITE) != WAIT_OBJECT_0) {
            return 1;
        }
    }
    if (const char* text = std::getenv(standin::dialog::kChoice)) {
        const DWORD choice = std::strtoul(text, nullptr, 10);
        RegSetKeyValueA(HKEY_CURRENT_USER, R"(SOFTWARE\Norvan\ThirdPartyPlugin)",
                        "SelectedUserAction", REG_DWORD, &choice, sizeof choice);
    }
    const char* exit_code = std::getenv(standin::dialog::kExitCode);
    return exit_code ? std::strtol(exit_code, nullptr, 10) : 0;
}
