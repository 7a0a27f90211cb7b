#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "driver/win32/text.h"
#include "standins/analytics/analytics_recorder.h"
#include "telemetry/analytics/nrv_analytics.h"
#include "telemetry/analytics/zem_sink.h"
#include "telemetry/device/client_id_provider.h"
#include "telemetry/events/context.h"
#include "tests/support/process_usage.h"

namespace Telemetry::ZEM {
namespace {

using namespace std::string_literals;
using standin::AnalyticsCall;
using standin::AnalyticsRecorder;
using standin::StagedKey;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::SizeIs;

const std::string kBin = win32::narrow(AnalyticsRecorder::InstallFolder(), CP_ACP);

struct CountedObject final : NrvAnalyticsOwnedObject {
    void* Destroy(unsigned flags) override {
        destroyed_with.push_back(flags);
        return this;
    }
    std::vector<unsigned> destroyed_with;
};

struct BridgeTest : testing::Test {
    BridgeTest() { complete.texts = {"1", "2", "3", "4", "5", "6", "7", "8", "9"}; }
    ~BridgeTest() override { bridge.UnloadAnalyticsLibrary(); }

    AnalyticsCall LogOne() {
        EXPECT_TRUE(bridge.LoadAnalyticsLibrary(""));
        EXPECT_EQ(bridge.ForceLogEvent(&event), 1);
        return recorder->TakeCalls().at(0);
    }

    std::optional<AnalyticsRecorder> recorder{std::in_place};
    const NrvAnalyticsEvent event{"e", 0, nullptr, 0};
    NrvAnalyticsConfig complete;
    CountedObject object;
    NrvAnalytics bridge;
};

TEST_F(BridgeTest, ForwardsEveryOperationOnlyWhileTheLibraryIsLoaded) {
    const auto call_all = [&] {
        bridge.SetProperty(1, 2);
        bridge.SetCustomDimension(3, 4);
        return std::vector<int>{bridge.LogEvent(1, 2, 3, 4),
                                bridge.LogEventWithProperties(1, 2, 3, 4, 5, 6, 5),
                                bridge.LogEventWithPropertiesV2(&event, 7, 8),
                                bridge.LogEventSynchronous(5, 6, 7, 8),
                                bridge.LogEventWithKrv(1, 2, 3, 4, 5),
                                bridge.ForceLogEvent(&event),
                                bridge.IsKrvTokenExpired(1, 2, 3),
                                bridge.GetCachedZemConnectivity()};
    };
    EXPECT_THAT(call_all(), Each(0));
    ASSERT_TRUE(bridge.LoadAnalyticsLibrary(""));
    recorder->SetResult(-7);
    EXPECT_THAT(call_all(), ElementsAre(-7, -7, -7, -7, -7, -7, 1, 1));
    bridge.UnloadAnalyticsLibrary();
    EXPECT_THAT(call_all(), Each(0));

    std::vector<std::string> calls;
    for (const AnalyticsCall& call : recorder->TakeCalls()) {
        calls.push_back(call.function);
        for (const auto argument : call.arguments) calls.back() += " " + std::to_string(argument);
    }
    EXPECT_THAT(
        calls, ElementsAre("SetProperty 1 2", "SetCustomDimension 3 4", "LogEvent 1 2 3 4",
                           "LogEventWithProperties 1 2 3 4 5 6 1", "LogEventWithPropertiesV2 7 8",
                           "LogEventSynchronous 5 6 7 8", "LogEventWithKrv 1 2 3 4 5",
                           "ForceLogEvent", "IsKrvTokenExpired 1 2 3", "GetCachedZemConnectivity"));
}

TEST_F(BridgeTest, KeepsCopiesOfTheFirstCompleteConfiguration) {
    NrvAnalyticsConfig attempt = complete;
    attempt.texts[7] = nullptr;
    bridge.Configure(attempt);
    EXPECT_THAT(LogOne().configuration, Each(std::nullopt));

    attempt.texts[7] = "";
    bridge.Configure(attempt);
    EXPECT_THAT(LogOne().configuration,
                ElementsAre("1", "2", "3", "4", "5", "6", "7", std::nullopt, "9"));

    char text[] = "mine";
    const NrvAnalyticsKeyValue dimensions[] = {{text, "x"}, {"b", ""}};
    attempt = {{text, "2", "3", "4", "5", "6", "7", "8", ""}, 5, 6, dimensions, 2, nullptr};
    bridge.Configure(attempt);
    text[0] = '?';
    bridge.Configure(complete);
    const AnalyticsCall call = LogOne();
    EXPECT_THAT(call.configuration,
                ElementsAre("mine", "2", "3", "4", "5", "6", "7", "8", std::nullopt));
    EXPECT_THAT(call.configuration_words, ElementsAre(0, 0, 0, 0, 0));
    EXPECT_THAT(call.dimensions, ElementsAre(Pair("mine", "x"), Pair("b", "")));

    bridge.UnloadAnalyticsLibrary();
    bridge.Configure(complete);
    EXPECT_THAT(LogOne().configuration, Each(std::nullopt));
    EXPECT_THAT(LogOne().dimensions, IsEmpty());
}

TEST_F(BridgeTest, FreesReplacedCopiesButNotThoseThatTheLibraryMayStillRead) {
    NrvAnalyticsConfig incomplete = complete;
    incomplete.texts[2] = "";
    std::optional<NrvAnalytics> ending(std::in_place);
    ASSERT_TRUE(ending->LoadAnalyticsLibrary(""));
    ending->Configure(incomplete);

    const std::size_t blocks = test::CountHeapBlocks();
    ending->Configure(incomplete);
    ending.reset();
    EXPECT_EQ(test::CountHeapBlocks(), blocks);
}

TEST_F(BridgeTest, KeepsEveryTextThatTheLibraryWasGivenUntilTheUnload) {
    NrvAnalyticsConfig incomplete = complete;
    incomplete.texts[2] = "";
    bridge.Configure(incomplete);
    const AnalyticsCall first = LogOne();

    bridge.Configure(incomplete);
    EXPECT_EQ(LogOne().configuration_pointers, first.configuration_pointers);

    NrvAnalyticsConfig other = complete;
    other.texts[0] = "other";
    bridge.Configure(other);
    const AnalyticsCall last = LogOne();
    EXPECT_EQ(last.configuration[0], "other");
    EXPECT_EQ(last.configuration_pointers[1], first.configuration_pointers[1]);
    EXPECT_STREQ(first.configuration_pointers[0], "1");
}

// A library may keep what it was given until it is unloaded, and so read it while it is unloaded.
// The process keeps the usual one loaded for good once a bridge has ended with it, so this test
// takes one of its own.
TEST_F(BridgeTest, LeavesTheLibraryItsTextsWholeWhileItIsUnloaded) {
    static std::optional<AnalyticsCall> read_at_unload;  // Outlives the test, as the library may.
    read_at_unload.reset();
    const wchar_t library[] = L"analytics\\alone\\AnalyticsInterface.dll";
    recorder.emplace(HKEY_CURRENT_USER, library);
    const NrvAnalyticsKeyValue dimensions[] = {{"key", "value"}, {"other", "more"}};
    complete.dimensions = dimensions;
    complete.dimension_count = 2;
    bridge.Configure(complete);
    ASSERT_TRUE(bridge.LoadAnalyticsLibrary(
        win32::narrow(AnalyticsRecorder::InstallFolder() + library, CP_ACP)));
    EXPECT_EQ(bridge.ForceLogEvent(&event), 1);
    const AnalyticsCall given = recorder->TakeCalls().at(0);
    recorder->ReadAgainAtUnload([](void*, const AnalyticsCall& call) { read_at_unload = call; },
                                nullptr);
    recorder.reset();  // Now the bridge alone holds the library.

    bridge.UnloadAnalyticsLibrary();
    ASSERT_TRUE(read_at_unload) << "the library was not unloaded";
    EXPECT_EQ(read_at_unload->configuration, given.configuration);
    EXPECT_EQ(read_at_unload->dimensions, given.dimensions);
    EXPECT_THAT(given.dimensions, ElementsAre(Pair("key", "value"), Pair("other", "more")));
}

TEST_F(BridgeTest, DestroysEachObjectThatItTookOverOnce) {
    CountedObject replaced;
    NrvAnalyticsConfig attempt = complete;
    attempt.texts[2] = "";
    attempt.owned_object = &replaced;
    bridge.Configure(attempt);
    bridge.Configure(attempt);
    EXPECT_THAT(replaced.destroyed_with, IsEmpty());

    complete.owned_object = &object;
    bridge.Configure(complete);
    EXPECT_THAT(replaced.destroyed_with, ElementsAre(1));
    EXPECT_EQ(LogOne().configuration_words.back(), reinterpret_cast<std::uintptr_t>(&object));
    bridge.UnloadAnalyticsLibrary();
    bridge.UnloadAnalyticsLibrary();
    EXPECT_THAT(object.destroyed_with, ElementsAre(1));
}

TEST_F(BridgeTest, FindsTheLibraryAsAFileOrInOrBesideAFolder) {
    const std::pair<std::string, bool> cases[] = {
        {"Dorvex\\AnalyticsInterface.dll", true},
        {"Dorvex", true},
        {".", true},
        {"analytics", true},
        {"analytics.dll", false},          // As a folder, it would lead to the one beside it.
        {"analytics\\incomplete", false},  // It lacks a required function.
        {"analytics\\absent", false},
    };
    for (const auto& [path, loads] : cases) {
        EXPECT_EQ(bridge.LoadAnalyticsLibrary(kBin + path), loads) << path;
        bridge.UnloadAnalyticsLibrary();
    }
}

TEST_F(BridgeTest, DoesWithoutTheOptionalFunctionsAndHoldsOneReference) {
    const std::string path = kBin + "analytics\\required_only\\AnalyticsInterface.dll";
    EXPECT_TRUE(bridge.LoadAnalyticsLibrary(path));
    EXPECT_TRUE(bridge.LoadAnalyticsLibrary(path));
    EXPECT_FALSE(bridge.LoadAnalyticsLibrary("absent.dll"));
    EXPECT_EQ(bridge.LogEvent(1, 2, 3, 4), 1);
    EXPECT_EQ(bridge.ForceLogEvent(&event), 0);
    bridge.UnloadAnalyticsLibrary();
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

TEST_F(BridgeTest, TakesTheMachinesInstallFolderFirstAndNeverSearches) {
    {
        StagedKey machine(HKEY_LOCAL_MACHINE, AnalyticsRecorder::kInstallKey);
        machine.SetText(L"InstallFolder", L"C:\\elsewhere\\");
        EXPECT_FALSE(bridge.LoadAnalyticsLibrary(""));
        machine.SetText(L"InstallFolder", L"C:\\elsewhere\\", REG_EXPAND_SZ);
        EXPECT_TRUE(bridge.LoadAnalyticsLibrary(""));
        machine.SetText(L"InstallFolder", L"");
        EXPECT_TRUE(bridge.LoadAnalyticsLibrary(""));
    }
    recorder.reset();
    ASSERT_TRUE(win32::library::load(L"Dorvex\\AnalyticsInterface.dll"));
    EXPECT_FALSE(bridge.LoadAnalyticsLibrary(""));
}

/// The process's bridge keeps its first configuration, so all these tests use the same.
struct SinkTest : testing::Test {
    static Event Usage(std::any options = Metadata{1, 1}) {
        return {"", "pluginUsage", {}, 0, {{"ZEMSink", std::move(options)}}};
    }

    AnalyticsRecorder recorder;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>(
        Configuration{"app id", "platform", "device", "key", "file", "endpoint", "app", "1.2"});
    Context context{"", sink, make_null_logger()};
};

TEST_F(SinkTest, DeliversAnEventWithItsConfigurationAndProperties) {
    EXPECT_TRUE(context.Send(Usage(), {{"appName", "app.exe"},
                                       {"label", "", Property::kRequired},
                                       {"label2", [] { return "made"s; }},
                                       {"empty", ""}}));
    const auto calls = recorder.TakeCalls();
    ASSERT_THAT(calls, SizeIs(1));
    EXPECT_EQ(calls[0].function, "LogEventWithPropertiesV2");
    EXPECT_EQ(calls[0].event_name, "pluginUsage");
    EXPECT_EQ(calls[0].event_flag, 0);
    EXPECT_THAT(calls[0].arguments, ElementsAre(1, 1));
    EXPECT_THAT(calls[0].properties,
                ElementsAre(Pair("appName", "app.exe"), Pair("label2", "made")));
    EXPECT_THAT(calls[0].configuration, ElementsAre("app id", "platform", "device", "key", "file",
                                                    "endpoint", "app", "1.2", std::nullopt));
    EXPECT_THAT(calls[0].dimensions, IsEmpty());
}

TEST_F(SinkTest, PassesModeFlagsAndForceOn) {
    Event event = Usage(Metadata{0, 0});
    event.flags = 4;
    EXPECT_TRUE(sink->send(event, {{"label", "text"}}));
    EXPECT_TRUE(sink->send_event(event, {}, true));
    const auto calls = recorder.TakeCalls();
    ASSERT_THAT(calls, SizeIs(2));
    EXPECT_EQ(calls[0].event_flag, 1);
    EXPECT_THAT(calls[0].arguments, ElementsAre(0, 1));
    EXPECT_THAT(calls[0].properties, IsEmpty());
    EXPECT_EQ(calls[1].function, "ForceLogEvent");
    EXPECT_EQ(Sink::build_properties({{"label", "text"}}).label, "text");
}

TEST_F(SinkTest, RefusesWhatIsIncompleteAndReportsTheLibrarysFailure) {
    EXPECT_FALSE(context.Send({}, {}));
    EXPECT_FALSE(context.Send(Usage(1), {}));
    EXPECT_FALSE(context.Send(Usage(), {{"a", "1"}, {"b", "", Property::kRequired}}));
    EXPECT_THAT(
        [] {
            Sink::build_properties({{"b", "", Property::kRequired}});
        },
        testing::Throws<MissingRequiredPropertyException>(
            testing::AllOf(testing::Property(&MissingRequiredPropertyException::what,
                                             testing::StrEq("Missing required property: b")),
                           testing::Property(&MissingRequiredPropertyException::property, "b"))));
    EXPECT_THAT(recorder.TakeCalls(), IsEmpty());

    recorder.SetResult(0);
    EXPECT_FALSE(context.Send(Usage(), {}));
}

TEST_F(SinkTest, SamplesByTheSecondAndCountsADroppedEventAsSent) {
    for (bool checked = false; !checked;) {
        const auto second = _time64(nullptr);
        std::srand(static_cast<unsigned>(second));
        const std::uint32_t draw = std::rand();
        EXPECT_TRUE(context.Send(Usage(Metadata{1, draw + 1}), {{"rate", "does not divide"}}));
        EXPECT_TRUE(context.Send(Usage(Metadata{1, draw}), {{"rate", "divides"}}));
        const auto calls = recorder.TakeCalls();
        checked = second == _time64(nullptr) && draw > 1;
        if (!checked) continue;
        ASSERT_THAT(calls, SizeIs(1));
        EXPECT_THAT(calls[0].properties, ElementsAre(Pair("rate", "divides")));
    }
}

TEST_F(SinkTest, AHundredReportsLeaveNothingBehind) {
    const auto report = [&] {
        wchar_t id[MAX_PATH] = {};
        NorvanUtility::ClientIdProvider().GetClientId(id, MAX_PATH);
        Context own("", std::make_shared<Sink>(*sink), make_null_logger());
        EXPECT_TRUE(own.Send(Usage(), {{"id", win32::narrow(id)}}));
        EXPECT_THAT(recorder.TakeCalls(), SizeIs(1));
    };
    const auto usage = [] {
        return std::array{test::CountHandles(), test::CountThreads(), test::CountHeapBlocks()};
    };
    report();
    const auto before = usage();
    for (int i = 0; i < 100; ++i) report();
    EXPECT_EQ(usage(), before);
}

TEST(DefaultConfiguration, TakesTwoTextsFromTheRegistryAsTheyAreStored) {
    StagedKey device(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Norvan\\Vorilo");
    StagedKey product(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\"
                      L"CurrentVersion\\Uninstall\\NorvanWendrell");
    device.SetDword(L"Guid", 'A');
    EXPECT_THAT(
        read_default_configuration(),
        testing::FieldsAre("Norvan.Quenlo.Win.Prod", "Windows",
                           "00000000-0000-0000-0000-000000000000", SizeIs(32),
                           (std::filesystem::temp_directory_path() / "zemDiscovery.txt").string(),
                           testing::AllOf(testing::StartsWith("https://"),
                                          testing::EndsWith("/telemetry/Norvan.Quenlo.Win.Prod/")),
                           "Norvan.Quenlo", "00.0.0"));

    device.SetText(L"Guid", L"guid");
    product.SetText(L"DisplayVersion", L"%OS%", REG_EXPAND_SZ);
    EXPECT_EQ(read_default_configuration().device_id, "guid");
    EXPECT_EQ(read_default_configuration().product_version, "%OS%");
    EXPECT_EQ(default_configuration.product_version, "00.0.0");
}

}  // namespace
}  // namespace Telemetry::ZEM
