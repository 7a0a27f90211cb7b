#pragma once

#include <windows.h>

#include <cstddef>
#include <stdexcept>

/// A module's imports, which a test may point at functions of its own, so as to see or change what
/// the module asks of the system at the moment it asks.
namespace test {

/// The slot of the module's import table that holds the function; null when it does not import it.
template <class Function>
Function* ImportSlot(HMODULE module, Function function) {
    auto* const base = reinterpret_cast<std::byte*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        for (auto* slot = reinterpret_cast<Function*>(base + library->FirstThunk); *slot; ++slot) {
            if (*slot == function) return slot;
        }
    }
    return nullptr;
}

/// The slot, for a test that cannot go on without it: throws `missing` when the module does not
/// import the function.
template <class Function>
Function* RequiredImportSlot(HMODULE module, Function function, const char* missing) {
    Function* const slot = ImportSlot(module, function);
    if (!slot) throw std::runtime_error(missing);
    return slot;
}

/// Points an import slot at another function while this lives, and then back, unless the module
/// has been unloaded meanwhile.
template <class Function>
class Redirection {
public:
    Redirection(Function* slot, Function to) : slot_(slot), from_(*slot), to_(to) {
        Replace(from_, to_);
    }
    ~Redirection() { Replace(to_, from_); }
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

private:
    /// Writes `to` into the slot if it still holds `expected`. A module that has been unloaded took
    /// its slots with it, and another module may have been loaded at the same place since.
    void Replace(Function expected, Function to) const {
        DWORD protection = 0;
        if (!VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection)) return;
        if (*slot_ == expected) *slot_ = to;
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    }

    Function* const slot_;
    const Function from_;
    const Function to_;
};

/// A function of a system library, as a module that imports it finds it.
template <class Function>
Function SystemFunction(const wchar_t* library, const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(library), name)));
}

}  // namespace test
