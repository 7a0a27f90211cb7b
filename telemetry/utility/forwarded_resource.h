#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

#include "telemetry/utility/registry_api_wrapper.h"
#include "telemetry/utility/security_token_api_wrapper.h"

/// Owners for what was opened through a forwarder, and must be closed through one.
namespace NorvanUtility {

struct ForwardedCloser {
    void operator()(HANDLE handle) const noexcept { api->CloseHandle(handle); }
    INrvSecurityTokenApiWrapper* api;
};
using ForwardedHandle = std::unique_ptr<void, ForwardedCloser>;

inline ForwardedHandle OwnHandle(INrvSecurityTokenApiWrapper& api, HANDLE handle) noexcept {
    return {handle == INVALID_HANDLE_VALUE ? nullptr : handle, {&api}};
}

struct ForwardedKeyCloser {
    void operator()(HKEY key) const noexcept { api->RegCloseKey(key); }
    INrvRegistryUtilApiWrapper* api;
};
using ForwardedKey = std::unique_ptr<std::remove_pointer_t<HKEY>, ForwardedKeyCloser>;

inline LSTATUS OpenKey(INrvRegistryUtilApiWrapper& api, HKEY root, const wchar_t* sub_key,
                       REGSAM access, ForwardedKey& key) {
    HKEY opened = nullptr;
    const LSTATUS status = api.RegOpenKeyExW(root, sub_key, 0, access, &opened);
    if (status == ERROR_SUCCESS) key = ForwardedKey(opened, {&api});
    return status;
}

}  // namespace NorvanUtility
