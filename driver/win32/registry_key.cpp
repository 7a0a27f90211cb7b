#include "driver/win32/registry_key.h"

#include <optional>

namespace win32 {
namespace {

struct small_value {
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
};

std::optional<small_value> query_small_value(HKEY key, const std::string& name) noexcept {
    small_value value;
    if (!key ||
        RegQueryValueExA(key, name.c_str(), nullptr, &value.type,
                         reinterpret_cast<BYTE*>(&value.data), &value.size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::error_code registry_key::delete_value_if_present(const std::string& name) const noexcept {
    if (!query_small_value(get(), name)) return {};
    return {RegDeleteValueA(get(), name.c_str()), std::system_category()};
}

registry_key open_registry_key(HKEY root, const std::string& path, REGSAM access) noexcept {
    HKEY key = nullptr;
    const bool opened = RegOpenKeyExA(root, path.c_str(), 0, access, &key) == ERROR_SUCCESS;
    return registry_key(opened ? key : nullptr);
}

std::uint32_t query_registry_dword(const registry_key& key, const std::string& name,
                                   std::uint32_t fallback) noexcept {
    const auto value = query_small_value(key.get(), name);
    const bool usable = value && value->type == REG_DWORD && value->size == sizeof value->data;
    return usable ? value->data : fallback;
}

}  // namespace win32
