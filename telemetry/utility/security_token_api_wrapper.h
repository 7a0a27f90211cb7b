#pragma once

#include <windows.h>

#include <sddl.h>
#include <tlhelp32.h>

/// The token, process and system calls of the utilities, so that others can take their place.
class INrvSecurityTokenApiWrapper {
public:
    virtual BOOL AllocateAndInitializeSid(SID_IDENTIFIER_AUTHORITY* authority, BYTE count,
                                          const DWORD (&parts)[8], PSID* sid) = 0;
    virtual BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* is_member) = 0;
    virtual BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) = 0;
    virtual BOOL EqualSid(PSID a, PSID b) = 0;
    virtual BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information,
                                     void* buffer, DWORD size, DWORD* returned) = 0;
    virtual DWORD GetLastError() = 0;
    virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) = 0;
    virtual BOOL GetVersionExW(OSVERSIONINFOW* version) = 0;
    virtual HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) = 0;
    virtual BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) = 0;
    virtual HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) = 0;
    virtual BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) = 0;
    virtual BOOL Module32FirstW(HANDLE snapshot, MODULEENTRY32W* entry) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL CloseServiceHandle(SC_HANDLE service) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, LPCSTR name) = 0;
    virtual void GetSystemInfo(SYSTEM_INFO* information) = 0;
    virtual ~INrvSecurityTokenApiWrapper() = default;
};

class NrvSecurityTokenApiWrapper : public INrvSecurityTokenApiWrapper {
public:
    BOOL AllocateAndInitializeSid(SID_IDENTIFIER_AUTHORITY* authority, BYTE count,
                                  const DWORD (&parts)[8], PSID* sid) override {
        return ::AllocateAndInitializeSid(authority, count, parts[0], parts[1], parts[2], parts[3],
                                          parts[4], parts[5], parts[6], parts[7], sid);
    }
    BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* is_member) override {
        return ::CheckTokenMembership(token, sid, is_member);
    }
    BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) override {
        return ::ConvertStringSidToSidW(text, sid);
    }
    BOOL EqualSid(PSID a, PSID b) override { return ::EqualSid(a, b); }
    BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information, void* buffer,
                             DWORD size, DWORD* returned) override {
        return ::GetTokenInformation(token, information, buffer, size, returned);
    }
    DWORD GetLastError() override { return ::GetLastError(); }
    BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override {
        return ::OpenProcessToken(process, access, token);
    }
    BOOL GetVersionExW(OSVERSIONINFOW* version) override { return ::GetVersionExW(version); }
    HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) override {
        return ::CreateToolhelp32Snapshot(flags, process_id);
    }
    BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) override {
        return ::Process32FirstW(snapshot, entry);
    }
    HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) override {
        return ::OpenProcess(access, inherit, process_id);
    }
    BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) override {
        return ::Process32NextW(snapshot, entry);
    }
    BOOL Module32FirstW(HANDLE snapshot, MODULEENTRY32W* entry) override {
        return ::Module32FirstW(snapshot, entry);
    }
    BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
    BOOL CloseServiceHandle(SC_HANDLE service) override { return ::CloseServiceHandle(service); }
    FARPROC GetProcAddress(HMODULE module, LPCSTR name) override {
        return ::GetProcAddress(module, name);
    }
    void GetSystemInfo(SYSTEM_INFO* information) override { ::GetSystemInfo(information); }
};
