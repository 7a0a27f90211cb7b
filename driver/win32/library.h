#pragma once

#include <windows.h>

#include "driver/win32/unique_resource.h"

namespace win32 {

struct library_freer {
    void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};

/// Owns one reference to a loaded library.
class library : public unique_resource<HMODULE, library_freer> {
public:
    using unique_resource::unique_resource;

    /// Empty when the library cannot be loaded; the last error says why.
    static library load(const wchar_t* path) noexcept { return library(LoadLibraryW(path)); }

    /// One of the driver's own libraries, by name or full path, likewise. It, and what it imports,
    /// come from beside the client's program or from the system folder, never from the current
    /// directory or along PATH.
    static library load_sibling(const wchar_t* name) noexcept {
        return library(LoadLibraryExW(name, nullptr, kSiblingSearch));
    }

    /// An export as a function pointer. Null when it, or the library, is missing.
    template <class FunctionPointer>
    FunctionPointer find(const char* name) const noexcept {
        if (!*this) return nullptr;
        return reinterpret_cast<FunctionPointer>(
            reinterpret_cast<void*>(GetProcAddress(get(), name)));
    }

private:
    static constexpr DWORD kSiblingSearch =
        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
};

}  // namespace win32
