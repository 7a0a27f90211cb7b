#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/win32/library.h"
#include "standins/analytics/analytics_call.h"
#include "standins/analytics/staged_key.h"

namespace standin {

/// While it lives, the registry names the folder where the build puts the stand-in analytics
/// library as the client's install folder, so that every module of the process finds the library
/// there. It holds the library loaded, and starts with no calls recorded. Throws if the library is
/// missing.
class AnalyticsRecorder {
public:
    static constexpr wchar_t kInstallKey[] = L"Software\\Norvan\\Install\\ZNP Client";

    /// With its closing backslash.
    static std::wstring InstallFolder();

    static constexpr wchar_t kLibrary[] = L"Dorvex\\AnalyticsInterface.dll";

    /// Records the calls of the `library` below the install folder.
    explicit AnalyticsRecorder(HKEY root = HKEY_CURRENT_USER, const wchar_t* library = kLibrary);
    ~AnalyticsRecorder() { OnEachCall(nullptr); }
    AnalyticsRecorder(const AnalyticsRecorder&) = delete;
    AnalyticsRecorder& operator=(const AnalyticsRecorder&) = delete;

    /// The calls since this was last asked, oldest first. The library forgets them. Any thread may
    /// call the library meanwhile.
    std::vector<AnalyticsCall> TakeCalls();

    /// What the library's functions answer from now on; at first 1.
    void SetResult(std::int32_t result);

    /// Runs `hook` inside each later call of the library, on the caller's thread, once the call is
    /// recorded; an empty one ends that. Change it only while nobody calls the library.
    void OnEachCall(std::function<void()> hook);

    /// Has the library read the configuration and dimensions of the last event again when it is
    /// unloaded, and give them to `visit`, which must then still be there. Texts that it finds
    /// freed read "(freed)", and a record that it finds freed is left empty.
    void ReadAgainAtUnload(AnalyticsCallVisitor visit, void* context);

private:
    StagedKey key_;
    win32::library library_;
    std::function<void()> hook_;
};

}  // namespace standin
