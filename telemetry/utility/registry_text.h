#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "driver/win32/registry_key.h"

namespace NorvanUtility {

/// Empty when the key cannot be opened for reading.
win32::registry_key OpenForReading(HKEY root, const wchar_t* sub_key) noexcept;

struct RegistryText {
    std::wstring text;  ///< Ends at the first null character, or with the data if there is none.
    DWORD type = REG_NONE;
};

/// A value of any type, taken as text. Nothing if it cannot be read or is larger than `max_bytes`.
std::optional<RegistryText> ReadRegistryText(HKEY root, const wchar_t* sub_key, const wchar_t* name,
                                             DWORD max_bytes = MAXDWORD);

}  // namespace NorvanUtility
