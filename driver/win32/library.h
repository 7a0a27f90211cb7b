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

    /// An export as a function pointer. Null when it, or the library, is missing.
    template <class FunctionPointer>
    FunctionPointer find(const char* name) const noexcept {
        if (!*this) return nullptr;
        return reinterpret_cast<FunctionPointer>(
            reinterpret_cast<void*>(GetProcAddress(get(), name)));
    }
};

}  // namespace win32
