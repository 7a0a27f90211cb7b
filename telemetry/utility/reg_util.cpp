#include "telemetry/utility/reg_util.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <exception>
#include <utility>

#include "driver/logging/contain.h"
#include "driver/win32/registry_key.h"
#include "telemetry/utility/forwarded_resource.h"

namespace NorvanUtility {
namespace {

LSTATUS ReadValue(INrvRegistryUtilApiWrapper& api, HKEY root, const std::wstring& sub_key,
                  const std::wstring& name, REGSAM access, void* data, DWORD* size) {
    ForwardedKey key;
    const LSTATUS status = OpenKey(api, root, sub_key.c_str(), access, key);
    if (status != ERROR_SUCCESS) return status;
    return api.RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, static_cast<BYTE*>(data),
                                size);
}

}  // namespace

RegUtil::RegUtil(std::unique_ptr<INrvRegistryUtilApiWrapper> api, EnvCheckerFactory make_checker)
    : api_(std::move(api)), make_checker_(make_checker) {}

LSTATUS RegUtil::ReadStringValue(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                                 std::wstring* value, const std::wstring& default_value,
                                 REGSAM access) {
    *value = default_value;
    std::array<wchar_t, 2 * MAX_PATH> text{};
    DWORD size = sizeof text;
    const LSTATUS status = ReadValue(*api_, root, sub_key, name, access, text.data(), &size);
    if (status == ERROR_SUCCESS && size > 0)
        value->assign(text.begin(), std::ranges::find(text, 0));
    return status;
}

LSTATUS RegUtil::ReadMachineThenUserString(const std::wstring& sub_key, const std::wstring& name,
                                           std::wstring* value, const std::wstring& default_value,
                                           REGSAM access) {
    const auto read = [&](HKEY root) {
        return ReadStringValue(root, sub_key, name, value, default_value, access);
    };
    return read(HKEY_LOCAL_MACHINE) == ERROR_SUCCESS ? ERROR_SUCCESS : read(HKEY_CURRENT_USER);
}

LSTATUS RegUtil::ReadMachineThenUserBoolText(const std::wstring& sub_key, const std::wstring& name,
                                             bool* value, bool default_value) {
    const auto read = [&](HKEY root) {
        return ReadBoolText(root, sub_key, name, value, default_value);
    };
    return read(HKEY_LOCAL_MACHINE) == ERROR_SUCCESS ? ERROR_SUCCESS : read(HKEY_CURRENT_USER);
}

LSTATUS RegUtil::ReadDwordValue(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                                DWORD* value, DWORD default_value, REGSAM access) {
    DWORD stored = 0;
    DWORD size = sizeof stored;
    const LSTATUS status = ReadValue(*api_, root, sub_key, name, access, &stored, &size);
    *value = status == ERROR_SUCCESS ? stored : default_value;
    return status;
}

LSTATUS RegUtil::ReadDwordFlag(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                               bool* value, bool default_value, REGSAM access) {
    DWORD stored = 0;
    const LSTATUS status =
        ReadDwordValue(root, sub_key, name, &stored, default_value ? 1 : 0, access);
    *value = status == ERROR_SUCCESS ? stored != 0 : default_value;
    return status;
}

DWORD RegUtil::CreateKeyAndSetValue(HKEY root, const wchar_t* sub_key, const wchar_t* name,
                                    const void* data, DWORD type, DWORD size) {
    DWORD disposition = kNoDisposition;
    RegUtil::CreateKeyAndSetValueInView(root, sub_key, name, data, type, size, &disposition, 0);
    return disposition;
}

LSTATUS RegUtil::CreateKeyAndSetValueInView(HKEY root, const wchar_t* sub_key, const wchar_t* name,
                                            const void* data, DWORD type, DWORD size,
                                            DWORD* disposition, REGSAM view) {
    *disposition = kNoDisposition;
    HKEY created = nullptr;
    DWORD outcome = 0;
    LSTATUS status = api_->RegCreateKeyExW(root, sub_key, 0, nullptr, 0, view | KEY_ALL_ACCESS,
                                           nullptr, &created, &outcome);
    if (status != ERROR_SUCCESS) return status;

    const ForwardedKey key(created, {api_.get()});
    status = api_->RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size);
    if (status == ERROR_SUCCESS) *disposition = outcome;
    return status;
}

LSTATUS RegUtil::ReadStringInPackageView(std::wstring* value, const std::wstring& sub_key,
                                         const std::wstring& name, bool local_machine) {
    return ReadStringValue(local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, sub_key, name,
                           value, {}, read_package_type(KEY_READ | KEY_WOW64_32KEY));
}

/// `access` without the 32-bit view, if the process is native and the package a 64-bit one.
REGSAM RegUtil::read_package_type(REGSAM access) {
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) return access;

    std::wstring type;
    RegUtil::ReadStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Norvan\\Install", L"NvkPackageType",
                             &type, {}, KEY_READ);
    return type == L"x64" || type == L"ARM64" ? access & ~KEY_WOW64_32KEY : access;
}

std::wstring RegUtil::PackGuid(const std::wstring& guid) try {
    constexpr std::size_t kLengthWithDashes = 36;
    if (guid.size() < kLengthWithDashes) return {};

    std::wstring digits = guid.substr(guid.starts_with(L'{') ? 1 : 0);
    if (digits.ends_with(L'}')) digits.pop_back();
    std::erase(digits, L'-');

    auto group = digits.begin();
    for (const int length : {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2}) {
        if (digits.end() - group < length) return {};
        std::reverse(group, group + length);
        group += length;
    }
    return {digits.begin(), group};
} catch (const std::exception&) {
    return {};
}

LSTATUS RegUtil::ReadBoolText(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                              bool* value, bool default_value) {
    *value = default_value;
    std::wstring text;
    const LSTATUS status = ReadStringValue(root, sub_key, name, &text, {}, KEY_READ);
    if (status != ERROR_SUCCESS) return status;

    if (_wcsicmp(text.c_str(), L"true") == 0) *value = true;
    if (_wcsicmp(text.c_str(), L"false") == 0) *value = false;
    return status;
}

std::vector<std::wstring> RegUtil::ListValueNames(HKEY root, const std::wstring& sub_key,
                                                  REGSAM access) {
    ForwardedKey key;
    DWORD count = 0;
    DWORD longest = 0;
    if (OpenKey(*api_, root, sub_key.c_str(), access, key) != ERROR_SUCCESS ||
        api_->RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                               &longest, nullptr, nullptr) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<std::wstring> names;
    Contain([&] {
        std::vector<wchar_t> name(longest + 1);
        for (DWORD index = 0; index < count; ++index) {
            DWORD length = name.size();
            if (api_->RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr,
                                    nullptr, nullptr) == ERROR_SUCCESS) {
                names.emplace_back(name.data(), length);
            }
        }
    });
    return names;
}

bool RegUtil::KeyExists(HKEY root, const std::wstring& path, REGSAM access) {
    win32::registry_key key;
    return RegOpenKeyExW(root, path.c_str(), 0, access, key.put()) == ERROR_SUCCESS;
}

}  // namespace NorvanUtility
