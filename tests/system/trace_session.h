#pragma once

#include <windows.h>

#include <evntprov.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/import_slot.h"

/// A trace session that listens to the loaded driver from its next open on, while this lives: the
/// driver's imports of the event-tracing functions lead here, and its provider is enabled as soon
/// as it registers, as a session that already runs would enable it. There is one at a time.
class TraceSession {
public:
    TraceSession() {
        const std::scoped_lock lock(mutex_);
        lines_.clear();
    }
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    /// What the driver has written so far, in UTF-8.
    std::vector<std::string> Lines() const {
        const std::scoped_lock lock(mutex_);
        return lines_;
    }

private:
    // Event tracing's own values, which the compiler's headers lack.
    static constexpr ULONG kEnableProvider = 1;
    static constexpr UCHAR kLevelVerbose = 5;

    using Register = ULONG(WINAPI*)(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
    using WriteString = ULONG(WINAPI*)(REGHANDLE, UCHAR, ULONGLONG, PCWSTR);

    template <class Function>
    static Function* Slot(Function function) {
        return test::RequiredImportSlot(GetModuleHandleW(L"lumora.dll"), function,
                                        "the driver no longer traces as it did");
    }

    static ULONG WINAPI Enable(LPCGUID provider, PENABLECALLBACK callback, PVOID context,
                               PREGHANDLE handle) {
        const ULONG result = real_register_(provider, callback, context, handle);
        if (result == ERROR_SUCCESS && callback) {
            callback(provider, kEnableProvider, kLevelVerbose, 0, 0, nullptr, context);
        }
        return result;
    }

    static ULONG WINAPI Write(REGHANDLE handle, UCHAR level, ULONGLONG keyword, PCWSTR text) {
        std::string line;
        if (text) {
            line.resize(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr));
            WideCharToMultiByte(CP_UTF8, 0, text, -1, line.data(), static_cast<int>(line.size()),
                                nullptr, nullptr);
            if (!line.empty()) line.pop_back();  // The terminator.
        }
        {
            const std::scoped_lock lock(mutex_);
            lines_.push_back(std::move(line));
        }
        return real_write_(handle, level, keyword, text);
    }

    static inline const Register real_register_ =
        test::SystemFunction<Register>(L"advapi32.dll", "EventRegister");
    static inline const WriteString real_write_ =
        test::SystemFunction<WriteString>(L"advapi32.dll", "EventWriteString");
    static inline std::mutex mutex_;
    static inline std::vector<std::string> lines_;

    const test::Redirection<Register> register_{Slot(real_register_), &Enable};
    const test::Redirection<WriteString> write_{Slot(real_write_), &Write};
};
