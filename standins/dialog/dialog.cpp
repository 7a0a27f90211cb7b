// The install dialog. It shows nothing: its environment says what the user does.

#include "standins/dialog/dialog.h"

#include <cstdlib>

#include "driver/win32/handle.h"
#include "standins/unsigned_mark.h"

int main() {
    standin::MarkIfUnsigned();
    if (const char* name = std::getenv(standin::dialog::kGate)) {
        const SimpleEvent gate(OpenEventA(SYNCHRONIZE, FALSE, name));
        if (!gate.Wait(120'000)) return 1;
    }
    if (const char* text = std::getenv(standin::dialog::kChoice)) {
        const DWORD choice = std::strtoul(text, nullptr, 10);
        RegSetKeyValueA(HKEY_CURRENT_USER, R"(SOFTWARE\Norvan\ThirdPartyPlugin)",
                        "SelectedUserAction", REG_DWORD, &choice, sizeof choice);
    }
    const char* exit_code = std::getenv(standin::dialog::kExitCode);
    return exit_code ? std::strtol(exit_code, nullptr, 10) : 0;
}
