#pragma once

#include <windows.h>

#include <wintrust.h>

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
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
