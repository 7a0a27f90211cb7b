#pragma once

#include <windows.h>

#include <wintrust.h>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

/// Shows a test two moments of each signer check that the loaded driver makes, each before the
/// driver goes on: when it is about to ask the name of a file that it holds open, and when the
/// check of a file has ended. While this lives, the driver's imports of GetFinalPathNameByHandleW
/// and WinVerifyTrust lead here; a call that finds none alive is only passed on. There is one at a
/// time.
class SignerChecks {
public:
    enum class Moment { kBeforeNaming, kAfterCheck };

    /// Given the moment, the file's path, and, after the check, whether its signature verified.
    using Observer = std::function<void(Moment moment, std::wstring_view path, bool verified)>;

    explicit SignerChecks(Observer observer)
        : observer_(std::move(observer)),
          name_slot_(Slot(real_name_)),
          check_slot_(Slot(real_check_)) {
        if (!check_slot_) throw std::runtime_error("the driver does not check signatures");
        const std::scoped_lock lock(mutex_);
        active_ = this;
        Redirect(name_slot_, &Name);
        Redirect(check_slot_, &Check);
    }

    ~SignerChecks() {
        Redirect(check_slot_, real_check_);
        Redirect(name_slot_, real_name_);
        const std::scoped_lock lock(mutex_);
        active_ = nullptr;
    }

    SignerChecks(const SignerChecks&) = delete;
    SignerChecks& operator=(const SignerChecks&) = delete;

private:
    using GetName = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD, DWORD);
    using VerifyTrust = LONG(WINAPI*)(HWND, GUID*, void*);

    static DWORD WINAPI Name(HANDLE file, wchar_t* buffer, DWORD capacity, DWORD flags) {
        std::array<wchar_t, 1024> name{};
        const auto size = static_cast<DWORD>(name.size());
        if (real_name_(file, name.data(), size, flags) < size) {
            Notify(Moment::kBeforeNaming, name.data(), false);
        }
        return real_name_(file, buffer, capacity, flags);
    }

    static LONG WINAPI Check(HWND window, GUID* action, void* data) {
        const LONG result = real_check_(window, action, data);
        const auto* trust = static_cast<const WINTRUST_DATA*>(data);
        // A check keeps its state from the verification to the close, which ends it.
        if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
            verified_ = result == ERROR_SUCCESS;
        } else if (trust->dwStateAction == WTD_STATEACTION_CLOSE &&
                   trust->dwUnionChoice == WTD_CHOICE_FILE) {
            Notify(Moment::kAfterCheck, trust->pFile->pcwszFilePath, verified_);
        }
        return result;
    }

    static void Notify(Moment moment, std::wstring_view path, bool verified) {
        const std::scoped_lock lock(mutex_);
        if (active_) active_->observer_(moment, path, verified);
    }

    /// The driver's import slot that holds the function, if it imports it.
    template <class Function>
    static Function* Slot(Function function) {
        auto* const base = reinterpret_cast<std::byte*>(GetModuleHandleW(L"lumora.dll"));
        if (!base) throw std::runtime_error("the driver is not loaded");
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* library =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             library->Name != 0; ++library) {
            for (auto* slot = reinterpret_cast<Function*>(base + library->FirstThunk); *slot;
                 ++slot) {
                if (*slot == function) return slot;
            }
        }
        return nullptr;
    }

    template <class Function>
    static void Redirect(Function* slot, Function to) {
        if (!slot) return;
        DWORD protection = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        *slot = to;
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }

    template <class Function>
    static Function Find(const wchar_t* library, const char* name) {
        return reinterpret_cast<Function>(
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(library), name)));
    }

    static inline const GetName real_name_ =
        Find<GetName>(L"kernel32.dll", "GetFinalPathNameByHandleW");
    static inline const VerifyTrust real_check_ =
        Find<VerifyTrust>(L"wintrust.dll", "WinVerifyTrust");
    static inline std::mutex mutex_;
    static inline SignerChecks* active_ = nullptr;
    static inline thread_local bool verified_ = false;

    const Observer observer_;
    GetName* const name_slot_;
    VerifyTrust* const check_slot_;
};
