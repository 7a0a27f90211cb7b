#include "telemetry/analytics/nrv_analytics.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/logging/contain.h"
#include "driver/win32/text.h"
#include "telemetry/utility/registry_text.h"

namespace {

bool HasRequiredTexts(const NrvAnalyticsConfig& configuration) {
    const auto required = std::span(configuration.texts).first(NrvAnalyticsConfig::kRequiredTexts);
    return std::ranges::count(required, nullptr) == 0;
}

std::wstring InstallFolder() {
    constexpr std::size_t kMaxLength = MAX_PATH - 1;
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const auto folder = NorvanUtility::ReadRegistryText(
            root, L"Software\\Norvan\\Install\\ZNP Client", L"InstallFolder");
        if (folder && folder->type == REG_SZ && !folder->text.empty() &&
            folder->text.size() <= kMaxLength) {
            return folder->text;
        }
    }
    return {};
}

std::vector<std::wstring> PlacesToTry(const std::string& path) {
    const std::wstring file = L"AnalyticsInterface.dll";
    const std::wstring in_subfolder = L"Dorvex\\" + file;
    if (path.empty()) {
        // Without the folder, the loader would search for it, in the current directory too.
        const std::wstring folder = InstallFolder();
        if (folder.empty()) return {};
        return {folder + in_subfolder};
    }
    const std::wstring given = win32::widen(path, CP_ACP);
    if (path.find(".dll") != std::string::npos) return {given};
    return {given + L"\\" + file, given + L"\\" + in_subfolder, given + L"\\..\\" + in_subfolder};
}

win32::library LoadFirst(const std::vector<std::wstring>& places) {
    for (const std::wstring& place : places) {
        if (auto library = win32::library::load(place.c_str())) return library;
    }
    return {};
}

template <class Function, class... Arguments>
auto CallIfPresent(Function function, Arguments... arguments) {
    using Result = decltype(function(arguments...));
    return function ? function(arguments...) : Result();
}

}  // namespace

NrvAnalytics* NrvAnalytics::getInstance(const NrvAnalyticsConfig& configuration) {
    static NrvAnalytics instance;
    instance.Configure(configuration);
    return &instance;
}

NrvAnalytics::~NrvAnalytics() {
    if (library_.release()) std::ignore = copies_.release();
}

void NrvAnalytics::Configure(const NrvAnalyticsConfig& configuration) {
    if (configured_ || !HasRequiredTexts(configuration)) return;
    Contain([&] {
        copy_configuration(configuration);
        configured_ = HasRequiredTexts(copies_->configuration) && CopyDimensions(configuration);
    });
}

void NrvAnalytics::copy_configuration(const NrvAnalyticsConfig& configuration) {
    // A caller that tries again may well hand over the same object.
    auto* const replaced =
        std::exchange(copies_->configuration.owned_object, configuration.owned_object);
    if (replaced && replaced != configuration.owned_object) {
        replaced->Destroy(NrvAnalyticsOwnedObject::kFreeStorage);
    }
    for (std::size_t i = 0; i < copies_->texts.size(); ++i) {
        const char* const text =
            configuration.texts[i] && *configuration.texts[i] ? configuration.texts[i] : nullptr;
        Telemetry::ZEM::CText& copy = copies_->texts[i];
        if (copy && text && std::strcmp(copy.get(), text) == 0) continue;
        // A loaded library may have kept the text that it was given, until the unload.
        if (copy && library_) copies_->replaced.push_back(std::move(copy));
        copy = text ? Telemetry::ZEM::make_c_text(text) : nullptr;
        copies_->configuration.texts[i] = copy.get();
    }
}

bool NrvAnalytics::CopyDimensions(const NrvAnalyticsConfig& configuration) {
    if (!configuration.dimensions || configuration.dimension_count < 1) return true;

    Telemetry::ZEM::KeyValueList copies;
    for (const auto& [key, value] :
         std::span(configuration.dimensions, configuration.dimension_count)) {
        auto pair = Telemetry::ZEM::make_c_pair(key, value);
        if (!pair) return false;
        copies.Append(std::move(*pair));
    }
    copies_->dimensions = std::move(copies);
    return true;
}

bool NrvAnalytics::LoadAnalyticsLibrary(std::string path) {
    win32::library loaded;
    Contain([&] { loaded = LoadFirst(PlacesToTry(path)); });
    if (!loaded) return false;

    // Loading the same library again leaves one reference. Another one that was loaded before stays
    // in the process, as it may still be uploading.
    if (loaded.get() != library_.get()) std::ignore = library_.release();
    library_ = std::move(loaded);
    return ResolveEntryPoints();
}

bool NrvAnalytics::ResolveEntryPoints() {
    const auto resolve = [this]<class Function>(Function& function, const char* name) {
        function = library_.find<Function>(name);
    };
    resolve(entry_.set_custom_dimension, "NrvAnalyticsSetCustomDimension");
    resolve(entry_.log_event, "NrvAnalyticsLogEvent");
    resolve(entry_.log_event_with_properties, "NrvAnalyticsLogEventWithProperties");
    resolve(entry_.log_event_with_properties_v2, "NrvAnalyticsLogEventWithPropertiesV2");
    resolve(entry_.log_event_synchronous, "NrvAnalyticsLogEventSynchronous");
    resolve(entry_.set_property, "NrvAnalyticsSetProperty");
    resolve(entry_.log_event_with_krv, "NrvAnalyticsLogEventWithKrv");
    resolve(entry_.is_krv_token_expired, "NrvAnalyticsIsKrvTokenExpired");
    resolve(entry_.get_cached_zem_connectivity, "NrvAnalyticsGetCachedZemConnectivity");
    resolve(entry_.force_log_event, "NrvAnalyticsForceLogEvent");
    return entry_.set_property && entry_.set_custom_dimension && entry_.log_event &&
           entry_.log_event_synchronous && entry_.log_event_with_properties &&
           entry_.log_event_with_properties_v2;
}

void NrvAnalytics::UnloadAnalyticsLibrary() {
    // The library goes first: until then it may read the configuration.
    library_.reset();
    entry_ = {};
    copy_configuration({});
    copies_->replaced.clear();
    copies_->dimensions = {};
}

std::int32_t NrvAnalytics::LogEvent(Word a, Word b, Word c, Word d) {
    return CallIfPresent(entry_.log_event, a, b, c, d);
}

std::int32_t NrvAnalytics::LogEventWithProperties(Word a, Word b, Word c, Word d, Word e, Word f,
                                                  Word flag) {
    return CallIfPresent(entry_.log_event_with_properties, a, b, c, d, e, f, Word{flag != 0});
}

std::int32_t NrvAnalytics::LogEventWithPropertiesV2(const NrvAnalyticsEvent* event, std::uint32_t a,
                                                    std::uint32_t b) {
    return CallIfPresent(entry_.log_event_with_properties_v2, event, &copies_->configuration,
                         copies_->dimensions.data(), copies_->dimensions.count(), a, b);
}

std::int32_t NrvAnalytics::LogEventSynchronous(Word a, Word b, Word c, Word d) {
    return CallIfPresent(entry_.log_event_synchronous, a, b, c, d);
}

void NrvAnalytics::SetProperty(Word key, Word value) {
    CallIfPresent(entry_.set_property, key, value);
}

void NrvAnalytics::SetCustomDimension(Word key, Word value) {
    CallIfPresent(entry_.set_custom_dimension, key, value);
}

std::int32_t NrvAnalytics::LogEventWithKrv(Word a, Word b, Word c, Word d, Word e) {
    return CallIfPresent(entry_.log_event_with_krv, a, b, c, d, e);
}

bool NrvAnalytics::IsKrvTokenExpired(Word a, Word b, Word c) {
    return CallIfPresent(entry_.is_krv_token_expired, a, b, c);
}

bool NrvAnalytics::GetCachedZemConnectivity() {
    return CallIfPresent(entry_.get_cached_zem_connectivity);
}

std::int32_t NrvAnalytics::ForceLogEvent(const NrvAnalyticsEvent* event) {
    return CallIfPresent(entry_.force_log_event, event, &copies_->configuration,
                         copies_->dimensions.data(), copies_->dimensions.count());
}
