#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "driver/win32/unique_resource.h"

namespace win32 {

struct key_closer {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};

/// Owns an open registry key.
class registry_key : public unique_resource<HKEY, key_closer> {
public:
    using unique_resource::unique_resource;

    /// Deletes a value of up to four bytes. One that is absent or larger is left, without an error.
    std::error_code delete_value_if_present(const std::string& name) const noexcept;
};

/// Empty when the key cannot be opened.
registry_key open_registry_key(HKEY root, const std::string& path,
                               REGSAM access = KEY_ALL_ACCESS) noexcept;

/// `fallback` unless the key is open and the value is a whole REG_DWORD.
std::uint32_t query_registry_dword(const registry_key& key, const std::string& name,
                                   std::uint32_t fallback) noexcept;

}  // namespace win32
