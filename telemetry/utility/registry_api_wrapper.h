#pragma once

#include <windows.h>

/// The registry calls of `RegUtil`, so that others can take their place.
class INrvRegistryUtilApiWrapper {
public:
    virtual LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                                  HKEY* result) = 0;
    virtual LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type,
                                     BYTE* data, DWORD* size) = 0;
    virtual LSTATUS RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR name, DWORD flags, DWORD* type,
                                 void* data, DWORD* size) = 0;
    virtual LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                   const BYTE* data, DWORD size) = 0;
    virtual LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                   const BYTE* data, DWORD size) = 0;
    virtual LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class,
                                    DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                                    HKEY* result, DWORD* disposition) = 0;
    virtual LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR key_class, DWORD* class_length,
                                     DWORD* sub_keys, DWORD* longest_sub_key, DWORD* longest_class,
                                     DWORD* values, DWORD* longest_value_name, DWORD* longest_value,
                                     DWORD* descriptor_size) = 0;
    virtual LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length,
                                  DWORD* reserved, LPWSTR key_class, DWORD* class_length,
                                  FILETIME* last_write) = 0;
    virtual LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length,
                                  DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) = 0;
    virtual LSTATUS RegCloseKey(HKEY key) = 0;
    virtual LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) = 0;
    virtual ~INrvRegistryUtilApiWrapper() = default;
};

class NrvRegistryUtilApiWrapper : public INrvRegistryUtilApiWrapper {
public:
    LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                          HKEY* result) override {
        return ::RegOpenKeyExW(key, sub_key, options, access, result);
    }
    LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                             DWORD* size) override {
        return ::RegQueryValueExW(key, name, reserved, type, data, size);
    }
    LSTATUS RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR name, DWORD flags, DWORD* type,
                         void* data, DWORD* size) override {
        return ::RegGetValueW(key, sub_key, name, flags, type, data, size);
    }
    LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size) override {
        return ::RegSetValueExA(key, name, reserved, type, data, size);
    }
    LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size) override {
        return ::RegSetValueExW(key, name, reserved, type, data, size);
    }
    LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class,
                            DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                            HKEY* result, DWORD* disposition) override {
        return ::RegCreateKeyExW(key, sub_key, reserved, key_class, options, access, security,
                                 result, disposition);
    }
    LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR key_class, DWORD* class_length, DWORD* sub_keys,
                             DWORD* longest_sub_key, DWORD* longest_class, DWORD* values,
                             DWORD* longest_value_name, DWORD* longest_value,
                             DWORD* descriptor_size) override {
        return ::RegQueryInfoKeyW(key, key_class, class_length, nullptr, sub_keys, longest_sub_key,
                                  longest_class, values, longest_value_name, longest_value,
                                  descriptor_size, nullptr);
    }
    LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                          LPWSTR key_class, DWORD* class_length, FILETIME* last_write) override {
        return ::RegEnumKeyExW(key, index, name, name_length, reserved, key_class, class_length,
                               last_write);
    }
    LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                          DWORD* type, BYTE* data, DWORD* size) override {
        return ::RegEnumValueW(key, index, name, name_length, reserved, type, data, size);
    }
    LSTATUS RegCloseKey(HKEY key) override {
        return key ? ::RegCloseKey(key) : ERROR_INVALID_HANDLE;
    }
    LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) override {
        return ::RegDeleteValueW(key, name);
    }
};
