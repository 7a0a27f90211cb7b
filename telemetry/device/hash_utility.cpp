#include "telemetry/device/hash_utility.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "driver/win32/unique_resource.h"
#include "telemetry/utility/debug_trace.h"
#include "telemetry/utility/text.h"

namespace NorvanUtility::HashUtility {
namespace {

struct ProviderCloser {
    void operator()(BCRYPT_ALG_HANDLE provider) const noexcept {
        BCryptCloseAlgorithmProvider(provider, 0);
    }
};

struct HashDestroyer {
    void operator()(BCRYPT_HASH_HANDLE hash) const noexcept { BCryptDestroyHash(hash); }
};

bool Check(NTSTATUS status, const wchar_t* step) {
    if (!BCRYPT_SUCCESS(status)) debug_trace(__func__, __LINE__, L"%s failed\n", step);
    return BCRYPT_SUCCESS(status);
}

NTSTATUS SizeBuffer(BCRYPT_ALG_HANDLE provider, const wchar_t* property,
                    std::vector<UCHAR>& buffer) {
    DWORD size = 0;
    ULONG written = 0;
    const NTSTATUS status = BCryptGetProperty(provider, property, reinterpret_cast<UCHAR*>(&size),
                                              sizeof size, &written, 0);
    if (BCRYPT_SUCCESS(status)) buffer.resize(size);
    return status;
}

}  // namespace

std::string calculateSha256HashString(const std::string& text) {
    win32::unique_resource<BCRYPT_ALG_HANDLE, ProviderCloser> provider;
    std::vector<UCHAR> state;  // The hash lives in this, and so is declared after it.
    win32::unique_resource<BCRYPT_HASH_HANDLE, HashDestroyer> hash;
    std::vector<UCHAR> digest;
    auto* const bytes = reinterpret_cast<UCHAR*>(const_cast<char*>(text.data()));

    const bool hashed =
        Check(BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              L"BCryptOpenAlgorithmProvider") &&
        Check(SizeBuffer(provider.get(), BCRYPT_OBJECT_LENGTH, state),
              L"BCryptGetProperty BCRYPT_OBJECT_LENGTH") &&
        Check(SizeBuffer(provider.get(), BCRYPT_HASH_LENGTH, digest),
              L"BCryptGetProperty BCRYPT_HASH_LENGTH") &&
        Check(
            BCryptCreateHash(provider.get(), hash.put(), state.data(), state.size(), nullptr, 0, 0),
            L"BCryptCreateHash") &&
        Check(BCryptHashData(hash.get(), bytes, text.size(), 0), L"BCryptHashData") &&
        Check(BCryptFinishHash(hash.get(), digest.data(), digest.size(), 0), L"BCryptFinishHash");
    return hashed ? to_hex(digest) : std::string();
}

}  // namespace NorvanUtility::HashUtility
