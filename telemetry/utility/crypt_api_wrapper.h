#pragma once

#include <windows.h>

#include <wincrypt.h>

/// The cryptography that a caller lends to `FileUtil`. A call that fails sets the last error.
class ICryptApiWrapper {
public:
    virtual BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container,
                                      LPCWSTR provider_name, DWORD type, DWORD flags) = 0;
    virtual BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                 HCRYPTHASH* hash) = 0;
    virtual BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) = 0;
    virtual BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* size,
                                   DWORD flags) = 0;
    /// Decodes `input`. `*output_size` brings the room in `output`, and takes the bytes written.
    virtual BOOL ConvertBlock(const BYTE* input, DWORD input_size, BYTE* output, DWORD* output_size,
                              DWORD flags) = 0;
    virtual BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) = 0;
    virtual BOOL CryptDestroyHash(HCRYPTHASH hash) = 0;
    virtual ~ICryptApiWrapper() = default;
};
