#pragma once

#include <memory>

#include "driver/win32/handle.h"
#include "telemetry/utility/i_env_checker.h"
#include "telemetry/utility/i_reg_util.h"
#include "telemetry/utility/registry_api_wrapper.h"

namespace NorvanUtility {

/// For one thread at a time.
class RegUtil : public IRegUtil {
public:
    explicit RegUtil(std::unique_ptr<INrvRegistryUtilApiWrapper> api =
                         std::make_unique<NrvRegistryUtilApiWrapper>(),
                     EnvCheckerFactory make_checker = MakeEnvChecker);
    virtual ~RegUtil() = default;

    LSTATUS ReadStringValue(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                            std::wstring* value, const std::wstring& default_value,
                            REGSAM access) override;
    LSTATUS ReadMachineThenUserString(const std::wstring& sub_key, const std::wstring& name,
                                      std::wstring* value, const std::wstring& default_value,
                                      REGSAM access) override;
    LSTATUS ReadMachineThenUserBoolText(const std::wstring& sub_key, const std::wstring& name,
                                        bool* value, bool default_value) override;
    LSTATUS ReadDwordValue(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                           DWORD* value, DWORD default_value, REGSAM access) override;
    LSTATUS ReadDwordFlag(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                          bool* value, bool default_value, REGSAM access) override;
    DWORD CreateKeyAndSetValue(HKEY root, const wchar_t* sub_key, const wchar_t* name,
                               const void* data, DWORD type, DWORD size) override;
    LSTATUS CreateKeyAndSetValueInView(HKEY root, const wchar_t* sub_key, const wchar_t* name,
                                       const void* data, DWORD type, DWORD size, DWORD* disposition,
                                       REGSAM view) override;
    LSTATUS ReadStringInPackageView(std::wstring* value, const std::wstring& sub_key,
                                    const std::wstring& name, bool local_machine) override;
    std::wstring PackGuid(const std::wstring& guid) override;
    LSTATUS ReadBoolText(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                         bool* value, bool default_value) override;
    LSTATUS ReadUserBoolText(const std::wstring& sub_key, const std::wstring& name, bool* value,
                             bool default_value, HANDLE user_token) override;
    LSTATUS QueryUserValue(const wchar_t* sub_key, DWORD* type, const wchar_t* name, void* data,
                           DWORD* size, HANDLE user_token) override;
    LSTATUS SetUserValue(const wchar_t* sub_key, const wchar_t* name, DWORD type, const void* data,
                         DWORD size, HANDLE user_token) override;
    LSTATUS CreateUserKey(const wchar_t* sub_key, bool* created, HANDLE user_token) override;
    bool DeleteUserKey(const wchar_t* sub_key, const wchar_t* child, HANDLE user_token) override;
    bool DeleteUserValue(const wchar_t* sub_key, const wchar_t* name, HANDLE user_token) override;
    std::vector<std::wstring> EnumerateValueNames(HKEY root, const std::wstring& sub_key,
                                                  bool as_user, REGSAM access,
                                                  HANDLE user_token) override;
    bool KeyExists(HKEY root, const std::wstring& path, REGSAM access) override;

private:
    class UserHive;

    REGSAM read_package_type(REGSAM access);
    HANDLE ShellToken();
    std::vector<std::wstring> ListValueNames(HKEY root, const std::wstring& sub_key, REGSAM access);

    std::unique_ptr<INrvRegistryUtilApiWrapper> api_;
    EnvCheckerFactory make_checker_;
    Handle user_token_;  // The shell's, once it was needed and found.
};

}  // namespace NorvanUtility
