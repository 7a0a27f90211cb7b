#pragma once

#include <memory>
#include <vector>

#include "telemetry/utility/i_env_checker.h"
#include "telemetry/utility/reg_util.h"

namespace NorvanUtility {

class EnvChecker : public IEnvChecker {
public:
    IEnvChecker& SetSecurityTokenApi(std::unique_ptr<INrvSecurityTokenApiWrapper> api) override;
    bool IsLocalSystemSid(PSID sid) override;
    bool IsTokenLocalSystem(HANDLE token) override;
    bool IsProcessLocalSystem() override;
    bool IsVistaOrLater() override;
    bool IsTokenElevated(HANDLE token) override;
    bool IsProcessElevated() override;
    Handle GetExplorerToken() override;
    bool IsUserAdministrator() override;
    int CompareVersions(const std::wstring& a, const std::wstring& b) override;
    void GetVcRuntimeVersions(std::wstring& x86, std::wstring& x64, std::wstring& arm64) override;
    bool IsOs64Bit(INrvSecurityTokenApiWrapper& api) override;
    bool IsOsArm64(INrvSecurityTokenApiWrapper& api) override;
    bool IsWow64(DWORD* error) override;
    LSTATUS LoadUserHive(const wchar_t* sub_key, const wchar_t* file) override;
    LSTATUS UnloadUserHive(const wchar_t* sub_key) override;
    void DisableFsRedirection() override;
    void RevertFsRedirection() override;
    Handle GetExplorerTokenInSession(DWORD session) override;
    std::wstring GetDotNetFrameworkVersion() override;
    std::wstring GetDotNetSharedHostVersion() override;

private:
    Handle OpenToken(HANDLE process, DWORD access);
    std::vector<DWORD> FindShellProcesses();

    std::unique_ptr<INrvSecurityTokenApiWrapper> token_api_ =
        std::make_unique<NrvSecurityTokenApiWrapper>();
    RegUtil reg_util_;
};

}  // namespace NorvanUtility
