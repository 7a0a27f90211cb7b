#pragma once

#include <windows.h>

#include <cstddef>

#include "driver/win32/handle.h"

/// How a test learns that a stand-in ran from a file without a signature, such as one that was
/// put in place of the signed file after the driver had checked it.
namespace standin {

/// Whether a loaded module's image has a certificate table, as a signed file's has.
inline bool CarriesSignature(HMODULE module) {
    const auto* base = reinterpret_cast<const std::byte*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
}

/// What a stand-in program that runs without a signature leaves in its current directory.
inline constexpr char kRanUnsigned[] = "an unsigned stand-in ran";

inline void MarkIfUnsigned() {
    if (CarriesSignature(GetModuleHandleW(nullptr))) return;
    const Handle mark(
        CreateFileA(kRanUnsigned, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
}

}  // namespace standin
