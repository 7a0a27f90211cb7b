#pragma once

#include <windows.h>

#include <lm.h>

// <windows.h> would rename the two methods after their 8-bit forms.
#undef GetVersionEx
#undef VerifyVersionInfo

/// The system's version and workstation calls, so that others can take their place.
class INrvDeviceConfiguration {
public:
    virtual BOOL GetVersionEx(OSVERSIONINFOW* version) = 0;
    virtual NET_API_STATUS NetWkstaGetInfo(LPWSTR server, DWORD level, BYTE** buffer) = 0;
    virtual NET_API_STATUS NetApiBufferFree(void* buffer) = 0;
    virtual ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD type_mask, BYTE condition) = 0;
    virtual BOOL VerifyVersionInfo(OSVERSIONINFOEXW* version, DWORD type_mask,
                                   ULONGLONG condition_mask) = 0;
    virtual ~INrvDeviceConfiguration() = default;
};

class NrvDeviceConfiguration : public INrvDeviceConfiguration {
public:
    BOOL GetVersionEx(OSVERSIONINFOW* version) override { return ::GetVersionExW(version); }
    NET_API_STATUS NetWkstaGetInfo(LPWSTR server, DWORD level, BYTE** buffer) override {
        return ::NetWkstaGetInfo(server, level, buffer);
    }
    NET_API_STATUS NetApiBufferFree(void* buffer) override { return ::NetApiBufferFree(buffer); }
    ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD type_mask, BYTE condition) override {
        return ::VerSetConditionMask(mask, type_mask, condition);
    }
    BOOL VerifyVersionInfo(OSVERSIONINFOEXW* version, DWORD type_mask,
                           ULONGLONG condition_mask) override {
        return ::VerifyVersionInfoW(version, type_mask, condition_mask);
    }
};
