#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "driver/win32/handle.h"
#include "telemetry/utility/security_token_api_wrapper.h"

namespace NorvanUtility {

/// Questions about the machine and about whom the process runs as. A question that the system
/// fails to answer is answered with no.
class IEnvChecker {
public:
    static constexpr DWORD kCurrentSession = 0xFFFFFFFF;

    virtual ~IEnvChecker() = default;

    virtual IEnvChecker& SetSecurityTokenApi(std::unique_ptr<INrvSecurityTokenApiWrapper> api) = 0;
    virtual bool IsLocalSystemSid(PSID sid) = 0;
    virtual bool IsTokenLocalSystem(HANDLE token) = 0;
    virtual bool IsProcessLocalSystem() = 0;
    virtual bool IsVistaOrLater() = 0;
    virtual bool IsTokenElevated(HANDLE token) = 0;
    virtual bool IsProcessElevated() = 0;

    /// The token of the first shell, in any session, that is not elevated; failing that, of the
    /// last one. Empty when there is none.
    virtual Handle GetExplorerToken() = 0;
    virtual bool IsUserAdministrator() = 0;

    /// -1, 0 or 1, by the dotted numbers that both texts have: "1.2" equals "1.2.3".
    virtual int CompareVersions(const std::wstring& a, const std::wstring& b) = 0;

    /// The version of a runtime that is not installed is empty.
    virtual void GetVcRuntimeVersions(std::wstring& x86, std::wstring& x64,
                                      std::wstring& arm64) = 0;
    virtual bool IsOs64Bit(INrvSecurityTokenApiWrapper& api) = 0;
    virtual bool IsOsArm64(INrvSecurityTokenApiWrapper& api) = 0;

    /// Only the process's first call asks the system, so only that one can report an error.
    virtual bool IsWow64(DWORD* error) = 0;
    virtual LSTATUS LoadUserHive(const wchar_t* sub_key, const wchar_t* file) = 0;
    virtual LSTATUS UnloadUserHive(const wchar_t* sub_key) = 0;

    /// A pair for one thread at a time, which does not nest: the saved state is the process's.
    virtual void DisableFsRedirection() = 0;
    virtual void RevertFsRedirection() = 0;

    /// The token of a session's first shell, elevated or not.
    virtual Handle GetExplorerTokenInSession(DWORD session) = 0;

    /// The highest installed version, or "0.0.0.0".
    virtual std::wstring GetDotNetFrameworkVersion() = 0;
    /// Empty when it is not installed.
    virtual std::wstring GetDotNetSharedHostVersion() = 0;
};

/// How the utilities get the checker that they ask who the user is.
using EnvCheckerFactory = std::unique_ptr<IEnvChecker> (*)();

std::unique_ptr<IEnvChecker> MakeEnvChecker();

}  // namespace NorvanUtility
