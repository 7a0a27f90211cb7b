#include "telemetry/utility/registry_text.h"

#include <cwchar>

namespace NorvanUtility {

win32::registry_key OpenForReading(HKEY root, const wchar_t* sub_key) noexcept {
    HKEY key = nullptr;
    const bool opened = RegOpenKeyExW(root, sub_key, 0, KEY_READ, &key) == ERROR_SUCCESS;
    return win32::registry_key(opened ? key : nullptr);
}

std::optional<RegistryText> ReadRegistryText(HKEY root, const wchar_t* sub_key, const wchar_t* name,
                                             DWORD max_bytes) {
    const auto key = OpenForReading(root, sub_key);
    DWORD size = 0;
    if (!key ||
        RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size > max_bytes) {
        return std::nullopt;
    }
    RegistryText value{std::wstring(size / sizeof(wchar_t) + 1, L'\0')};
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type,
                         reinterpret_cast<BYTE*>(value.text.data()), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.text.resize(std::wcslen(value.text.c_str()));
    return value;
}

}  // namespace NorvanUtility
