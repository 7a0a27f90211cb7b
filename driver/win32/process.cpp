#include "driver/win32/process.h"

namespace win32 {
namespace {

/// For functions that give a path's length, or the capacity they need when the buffer is short.
template <class Query>
std::wstring query_path(Query query) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = query(path.data(), path.size());
        const bool fitted = length < path.size();
        path.resize(length);
        if (fitted) return path;
    }
}

}  // namespace

std::wstring search_path(const wchar_t* name) {
    return query_path([&](wchar_t* buffer, DWORD capacity) {
        return SearchPathW(nullptr, name, nullptr, capacity, buffer, nullptr);
    });
}

std::wstring full_path(const wchar_t* path) {
    return query_path([&](wchar_t* buffer, DWORD capacity) {
        return GetFullPathNameW(path, capacity, buffer, nullptr);
    });
}

STARTUPINFOW default_startup() noexcept {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return startup;
}

Handle start_process(const std::wstring& path, STARTUPINFOW startup) {
    std::wstring command_line = L'"' + path + L'"';
    const bool inherit_handles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, inherit_handles, 0,
                        nullptr, nullptr, &startup, &started)) {
        return {};
    }
    const Handle thread(started.hThread);
    return Handle(started.hProcess);
}

}  // namespace win32
