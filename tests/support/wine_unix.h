#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "driver/win32/handle.h"
#include "driver/win32/text.h"

/// Wine's Unix side, for what a test cannot do through Windows under Wine, such as making a Unix
/// symbolic link, which Wine follows as Windows follows a junction or a symbolic link.
namespace test {

/// The Unix name of a path on Wine's drives, in UTF-8; empty outside Wine.
inline std::string UnixName(const std::filesystem::path& path) {
    using Query = char* (*)(const wchar_t*);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* const name = query ? query(path.c_str()) : nullptr;
    if (!name) return {};
    std::string copy(name);
    HeapFree(GetProcessHeap(), 0, name);
    return copy;
}

/// Starts a Unix shell on a script, named by its Unix name. Wine cannot wait for it.
inline bool StartUnixScript(const std::string& script) {
    std::wstring command_line = L"sh \"" + win32::widen(script) + L'"';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(LR"(Z:\bin\sh)", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)) {
        return false;
    }
    const Handle process(started.hProcess);
    const Handle thread(started.hThread);
    return true;
}

}  // namespace test
