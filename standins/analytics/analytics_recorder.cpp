#include "standins/analytics/analytics_recorder.h"

#include <stdexcept>

#include "standins/build_folder.h"

namespace standin {

std::wstring AnalyticsRecorder::InstallFolder() {
    return BuildFolder().wstring() + L'\\';
}

AnalyticsRecorder::AnalyticsRecorder(HKEY root, const wchar_t* library)
    : key_(root, kInstallKey), library_(win32::library::load((InstallFolder() + library).c_str())) {
    if (!library_) throw std::runtime_error("the stand-in analytics library cannot be loaded");
    key_.SetText(L"InstallFolder", InstallFolder());
    // The driver never frees the library, so it may remember an earlier test.
    TakeCalls();
    SetResult(1);
}

std::vector<AnalyticsCall> AnalyticsRecorder::TakeCalls() {
    std::vector<AnalyticsCall> calls;
    library_.find<TakeAnalyticsCalls>("StandInTakeCalls")(
        [](void* context, const AnalyticsCall& call) {
            static_cast<decltype(calls)*>(context)->push_back(call);
        },
        &calls);
    return calls;
}

void AnalyticsRecorder::SetResult(std::int32_t result) {
    library_.find<SetAnalyticsResult>("StandInSetResult")(result);
}

void AnalyticsRecorder::OnEachCall(std::function<void()> hook) {
    const auto set_hook = library_.find<SetAnalyticsHook>("StandInSetHook");
    set_hook(nullptr, nullptr);
    hook_ = std::move(hook);
    if (hook_)
        set_hook([](void* context) { (*static_cast<std::function<void()>*>(context))(); }, &hook_);
}

void AnalyticsRecorder::ReadAgainAtUnload(AnalyticsCallVisitor visit, void* context) {
    library_.find<SetAnalyticsUnloadVisitor>("StandInOnUnload")(visit, context);
}

}  // namespace standin
