#include "telemetry/utility/registry.h"

#include "telemetry/utility/registry_text.h"
#include "telemetry/utility/text.h"

bool Registry::ReadString(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                          std::wstring& value, const std::wstring& default_value) {
    const auto stored = NorvanUtility::ReadRegistryText(root, sub_key.c_str(), name.c_str());
    value = stored ? trim_whitespace(stored->text) : default_value;
    return stored.has_value();
}

bool Registry::ReadDword(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                         DWORD& value, const DWORD& default_value) {
    const auto key = NorvanUtility::OpenForReading(root, sub_key.c_str());
    DWORD stored = 0;
    DWORD size = sizeof stored;
    const bool read =
        key && RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&stored), &size) == ERROR_SUCCESS;
    value = read ? stored : default_value;
    return read;
}

bool Registry::ReadBool(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                        bool& value, const bool& default_value) {
    DWORD number = 0;
    const bool read = ReadDword(root, sub_key, name, number, default_value ? 1 : 0);
    value = number != 0;
    return read;
}

bool Registry::WriteString(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                           const std::wstring& value) {
    win32::registry_key key;
    return RegCreateKeyExW(root, sub_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                           nullptr) == ERROR_SUCCESS &&
           RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          (value.size() + 1) * sizeof(wchar_t)) == ERROR_SUCCESS;
}
