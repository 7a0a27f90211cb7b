#include "telemetry/device/registry_value.h"

#include <cstring>

#include "driver/win32/registry_key.h"

std::optional<registry_value> read_registry_value(const win32::registry_key& key,
                                                  const std::string& name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    const auto query = [&](void* data) {
        return RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, static_cast<BYTE*>(data),
                                &size) == ERROR_SUCCESS;
    };
    if (!key || !query(nullptr) || size == 0) return std::nullopt;
    std::string bytes(size, '\0');
    if (!query(bytes.data())) return std::nullopt;

    if (type == REG_SZ) return bytes;
    std::uint32_t number = 0;
    if (type != REG_DWORD || size < sizeof number) return std::nullopt;
    std::memcpy(&number, bytes.data(), sizeof number);
    return number;
}

std::string read_registry_string(const win32::registry_key& key, const std::string& name,
                                 const std::string& fallback) {
    const auto value = read_registry_value(key, name);
    const std::string* const text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text ? *text : fallback;
}
