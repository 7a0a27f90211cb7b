#include "driver/win32/signer.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <array>
#include <cstddef>
#include <cwchar>

#include "driver/win32/process.h"

namespace {

constexpr DWORD kDisableMd2Md4 = 0x2000;  // WTD_DISABLE_MD2_MD4, which MinGW lacks.

/// WINTRUST_DATA as it was before Windows 8 added a field.
constexpr DWORD kTrustDataSize = offsetof(WINTRUST_DATA, dwUIContext) + sizeof(DWORD);
static_assert(kTrustDataSize == 48 && sizeof(WINTRUST_FILE_INFO) == 16);

PCCERT_CONTEXT SigningCertificate(HANDLE verification) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(verification);
    if (!provider) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer) return nullptr;
    const CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
    return certificate ? certificate->pCert : nullptr;
}

bool NameContains(PCCERT_CONTEXT certificate, const wchar_t* text) {
    if (!certificate) return false;
    const auto get_name = [&](wchar_t* buffer, DWORD capacity) {
        return CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer,
                                  capacity);
    };
    std::array<wchar_t, 1024> name{};
    const DWORD length = get_name(nullptr, 0);
    if (length == 0 || length > name.size()) return false;
    get_name(name.data(), length);
    return std::wcsstr(name.data(), text) != nullptr;
}

}  // namespace

bool verify_file_signer(HANDLE file_handle, const wchar_t* path,
                        const wchar_t* required_signer) noexcept {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path;
    file.hFile = file_handle;

    WINTRUST_DATA trust{};
    trust.cbStruct = kTrustDataSize;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_CACHE_ONLY_URL_RETRIEVAL | kDisableMd2Md4;

    const auto run = [&](DWORD state_action) {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        trust.dwStateAction = state_action;
        return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    };
    const bool trusted = run(WTD_STATEACTION_VERIFY) == ERROR_SUCCESS &&
                         NameContains(SigningCertificate(trust.hWVTStateData), required_signer);
    run(WTD_STATEACTION_CLOSE);
    return trusted;
}

namespace win32 {

// Reading is shared, and nothing else: not writing, and not the deletion that a rename needs.
// The path opened may pass a junction, a symbolic link or a mount point, which its owner can point
// at another file after the check; the file's own path passes none.
checked_file checked_file::open(const std::wstring& path, const wchar_t* required_signer) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::wstring own_path = final_path(file.get());
    if (own_path.empty() || !verify_file_signer(file.get(), own_path.c_str(), required_signer)) {
        return {};
    }
    return checked_file(std::move(own_path), std::move(file));
}

}  // namespace win32
