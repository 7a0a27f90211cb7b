#pragma once

#include <windows.h>

#include <string>

namespace standin {

/// The full path of the running program.
inline std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), path.size());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

/// Whether a program's first argument is its own path, as it is when it was started by that path,
/// quoted. The folders of an installation have blanks in their names, so an unquoted path would be
/// cut at the first of them.
inline bool IsProgramPath(const wchar_t* argument) {
    const std::wstring path = ProgramPath();
    return argument &&
           CompareStringOrdinal(argument, -1, path.c_str(), path.size(), TRUE) == CSTR_EQUAL;
}

}  // namespace standin
