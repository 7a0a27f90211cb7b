#pragma once

#include <windows.h>

#include <wintrust.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/import_slot.h"

/// Shows a test each signer check that the loaded driver makes, when the check has ended and
/// before the driver goes on: while this lives, the driver's import of WinVerifyTrust leads here.
/// A call that finds none alive is only passed on. There is one at a time.
class SignerChecks {
public:
    /// Given the path that was checked and whether its signature verified.
    using Observer = std::function<void(std::wstring_view path, bool verified)>;

    explicit SignerChecks(Observer observer) : observer_(std::move(observer)) {
        VerifyTrust* const slot = test::RequiredImportSlot(GetModuleHandleW(L"lumora.dll"), real_,
                                                           "the driver does not check signatures");
        const std::scoped_lock lock(mutex_);
        active_ = this;
        redirection_.emplace(slot, &Check);
    }

    ~SignerChecks() {
        redirection_.reset();
        const std::scoped_lock lock(mutex_);
        active_ = nullptr;
    }

    SignerChecks(const SignerChecks&) = delete;
    SignerChecks& operator=(const SignerChecks&) = delete;

private:
    using VerifyTrust = LONG(WINAPI*)(HWND, GUID*, void*);

    static LONG WINAPI Check(HWND window, GUID* action, void* data) {
        const LONG result = real_(window, action, data);
        const auto* trust = static_cast<const WINTRUST_DATA*>(data);
        // A check keeps its state from the verification to the close, which ends it.
        if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
            verified_ = result == ERROR_SUCCESS;
        } else if (trust->dwStateAction == WTD_STATEACTION_CLOSE &&
                   trust->dwUnionChoice == WTD_CHOICE_FILE && trust->pFile->pcwszFilePath) {
            const std::scoped_lock lock(mutex_);
            if (active_) active_->observer_(trust->pFile->pcwszFilePath, verified_);
        }
        return result;
    }

    static inline const VerifyTrust real_ =
        test::SystemFunction<VerifyTrust>(L"wintrust.dll", "WinVerifyTrust");
    static inline std::mutex mutex_;
    static inline SignerChecks* active_ = nullptr;
    static inline thread_local bool verified_ = false;

    const Observer observer_;
    std::optional<test::Redirection<VerifyTrust>> redirection_;
};

/// Verdicts of the system's signature check that refuse a file, each with what it says.
inline constexpr std::pair<LONG, const char*> kRefusedVerdicts[] = {
    {TRUST_E_BAD_DIGEST, "a digest that does not match the contents"},
    {CERT_E_REVOKED, "a revoked certificate"},
    {CERT_E_EXPIRED, "an expired certificate"},
    {CERT_E_UNTRUSTEDROOT, "a chain to an untrusted root"},
    {TRUST_E_EXPLICIT_DISTRUST, "a certificate that the user distrusts"},
    {TRUST_E_NOSIGNATURE, "no signature"},
};

/// Gives the driver's signer checks of one file another verdict than the system's, for a file
/// that the system verifies as good: while this lives, the verification of a path that ends in
/// `file` still runs, so that its state holds the signer and is closed as ever, but the driver
/// hears `verdict`. Its close, and each check of another file, reach the system unchanged. There is
/// one at a time, and none beside `SignerChecks`.
class GivenVerdict {
public:
    GivenVerdict(std::wstring_view file, LONG verdict) {
        VerifyTrust* const slot = test::RequiredImportSlot(GetModuleHandleW(L"lumora.dll"), real_,
                                                           "the driver does not check signatures");
        // Set before the import leads here, so that no check sees another's.
        file_ = file;
        verdict_ = verdict;
        given_ = 0;
        redirection_.emplace(slot, &Check);
    }

    ~GivenVerdict() {
        redirection_.reset();
        verdict_ = ERROR_SUCCESS;
    }

    GivenVerdict(const GivenVerdict&) = delete;
    GivenVerdict& operator=(const GivenVerdict&) = delete;

    /// How many verifications of the file the system passed, and the driver heard refused.
    int given() const { return given_; }

private:
    using VerifyTrust = LONG(WINAPI*)(HWND, GUID*, void*);

    static LONG WINAPI Check(HWND window, GUID* action, void* data) {
        const LONG result = real_(window, action, data);
        const auto* trust = static_cast<const WINTRUST_DATA*>(data);
        if (result != ERROR_SUCCESS || trust->dwStateAction != WTD_STATEACTION_VERIFY ||
            trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile->pcwszFilePath ||
            !EndsWithIgnoringCase(trust->pFile->pcwszFilePath, file_)) {
            return result;
        }
        const LONG given = verdict_;
        if (given != ERROR_SUCCESS) ++given_;
        return given;
    }

    static bool EndsWithIgnoringCase(std::wstring_view path, std::wstring_view end) {
        return path.size() >= end.size() &&
               CompareStringOrdinal(path.data() + path.size() - end.size(),
                                    static_cast<int>(end.size()), end.data(),
                                    static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
    }

    static inline const VerifyTrust real_ =
        test::SystemFunction<VerifyTrust>(L"wintrust.dll", "WinVerifyTrust");
    static inline std::wstring file_;
    static inline std::atomic<LONG> verdict_ = ERROR_SUCCESS;
    static inline std::atomic<int> given_ = 0;

    std::optional<test::Redirection<VerifyTrust>> redirection_;
};
