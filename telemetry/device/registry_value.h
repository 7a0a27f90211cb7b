#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace win32 {
class registry_key;
}

using registry_value = std::variant<std::string, std::uint32_t>;

/// A REG_SZ with every byte that is stored, its terminator included, or a whole REG_DWORD.
std::optional<registry_value> read_registry_value(const win32::registry_key& key,
                                                  const std::string& name);

std::string read_registry_string(const win32::registry_key& key, const std::string& name,
                                 const std::string& fallback);
