#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace NorvanUtility {

/// Registry access with defaults, and on behalf of the interactive user.
///
/// A read that fails leaves the default in `*value`. No read looks at the type of what is stored.
///
/// The operations that take a `user_token` work in that user's hive, under that user's identity;
/// null stands for the user of the shell. If the identity cannot be taken they fail, except that
/// an ordinary user's process which gave no token goes on in its own hive.
class IRegUtil {
public:
    /// What a write gives in place of a disposition when it fails.
    static constexpr DWORD kNoDisposition = 0xFFFFFFFF;

    /// ERROR_MORE_DATA for more than 520 characters. A value without data keeps the default.
    virtual LSTATUS ReadStringValue(HKEY root, const std::wstring& sub_key,
                                    const std::wstring& name, std::wstring* value,
                                    const std::wstring& default_value, REGSAM access) = 0;
    virtual LSTATUS ReadMachineThenUserString(const std::wstring& sub_key, const std::wstring& name,
                                              std::wstring* value,
                                              const std::wstring& default_value, REGSAM access) = 0;
    virtual LSTATUS ReadMachineThenUserBoolText(const std::wstring& sub_key,
                                                const std::wstring& name, bool* value,
                                                bool default_value) = 0;
    virtual LSTATUS ReadDwordValue(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                                   DWORD* value, DWORD default_value, REGSAM access) = 0;
    virtual LSTATUS ReadDwordFlag(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                                  bool* value, bool default_value, REGSAM access) = 0;

    /// REG_CREATED_NEW_KEY, REG_OPENED_EXISTING_KEY or `kNoDisposition`.
    virtual DWORD CreateKeyAndSetValue(HKEY root, const wchar_t* sub_key, const wchar_t* name,
                                       const void* data, DWORD type, DWORD size) = 0;
    virtual LSTATUS CreateKeyAndSetValueInView(HKEY root, const wchar_t* sub_key,
                                               const wchar_t* name, const void* data, DWORD type,
                                               DWORD size, DWORD* disposition, REGSAM view) = 0;

    /// Reads from the registry view that the installed package writes to. The default is empty.
    virtual LSTATUS ReadStringInPackageView(std::wstring* value, const std::wstring& sub_key,
                                            const std::wstring& name, bool local_machine) = 0;

    /// A GUID as the installer names its registry keys; empty if `guid` is too short.
    virtual std::wstring PackGuid(const std::wstring& guid) = 0;

    /// "true" or "false" in any case. Another text keeps the default, and is no error.
    virtual LSTATUS ReadBoolText(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                                 bool* value, bool default_value) = 0;
    virtual LSTATUS ReadUserBoolText(const std::wstring& sub_key, const std::wstring& name,
                                     bool* value, bool default_value, HANDLE user_token) = 0;

    /// These three give E_FAIL when the user's hive cannot be opened. Only the last creates a key.
    virtual LSTATUS QueryUserValue(const wchar_t* sub_key, DWORD* type, const wchar_t* name,
                                   void* data, DWORD* size, HANDLE user_token) = 0;
    virtual LSTATUS SetUserValue(const wchar_t* sub_key, const wchar_t* name, DWORD type,
                                 const void* data, DWORD size, HANDLE user_token) = 0;
    virtual LSTATUS CreateUserKey(const wchar_t* sub_key, bool* created, HANDLE user_token) = 0;

    /// True also when `sub_key` does not exist, but not when it exists without the child or value.
    virtual bool DeleteUserKey(const wchar_t* sub_key, const wchar_t* child, HANDLE user_token) = 0;
    virtual bool DeleteUserValue(const wchar_t* sub_key, const wchar_t* name,
                                 HANDLE user_token) = 0;

    /// With `as_user`, every root but HKEY_LOCAL_MACHINE stands for the user's hive.
    virtual std::vector<std::wstring> EnumerateValueNames(HKEY root, const std::wstring& sub_key,
                                                          bool as_user, REGSAM access,
                                                          HANDLE user_token) = 0;
    virtual bool KeyExists(HKEY root, const std::wstring& path, REGSAM access) = 0;

protected:
    ~IRegUtil() = default;
};

}  // namespace NorvanUtility
