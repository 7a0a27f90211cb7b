#pragma once

#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>

/// The file calls of `FileUtil`, so that others can take their place.
class INrvFileApiWrapper {
public:
    virtual BOOL PathFileExistsW(LPCWSTR path) = 0;
    virtual HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share,
                               SECURITY_ATTRIBUTES* security, DWORD creation, DWORD flags,
                               HANDLE template_file) = 0;
    virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read,
                          OVERLAPPED* overlapped) = 0;
    virtual BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                           OVERLAPPED* overlapped) = 0;
    virtual BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) = 0;
    virtual DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle) = 0;
    virtual BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, void* data) = 0;
    virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity) = 0;
    virtual int SHFileOperationW(SHFILEOPSTRUCTW* operation) = 0;
    virtual BOOL VerQueryValueW(const void* block, LPCWSTR sub_block, void** value, UINT* size) = 0;
    virtual ~INrvFileApiWrapper() = default;
};

class NrvFileApiWrapper : public INrvFileApiWrapper {
public:
    BOOL PathFileExistsW(LPCWSTR path) override { return ::PathFileExistsW(path); }
    HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                       DWORD creation, DWORD flags, HANDLE template_file) override {
        return ::CreateFileW(path, access, share, security, creation, flags, template_file);
    }
    BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read,
                  OVERLAPPED* overlapped) override {
        return ::ReadFile(file, buffer, size, read, overlapped);
    }
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                   OVERLAPPED* overlapped) override {
        return ::WriteFile(file, buffer, size, written, overlapped);
    }
    BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) override {
        return ::GetFileSizeEx(file, size);
    }
    DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle) override {
        return ::GetFileVersionInfoSizeW(path, handle);
    }
    BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, void* data) override {
        return ::GetFileVersionInfoW(path, handle, size, data);
    }
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity) override {
        return ::GetModuleFileNameW(module, buffer, capacity);
    }
    int SHFileOperationW(SHFILEOPSTRUCTW* operation) override {
        return ::SHFileOperationW(operation);
    }
    BOOL VerQueryValueW(const void* block, LPCWSTR sub_block, void** value, UINT* size) override {
        return ::VerQueryValueW(block, sub_block, value, size);
    }
};
