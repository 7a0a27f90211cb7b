#include <map>
#include <set>
#include <thread>

#include "tests/system/session.h"

namespace {

using test::Hex;
using testing::ElementsAre;
using testing::IsEmpty;
using Procedure = standin::Client::Procedure;

template <class T>
std::uint32_t AddressOf(T* pointer) {
    return reinterpret_cast<std::uint32_t>(pointer);
}

using EntryPoints = Session;

TEST_F(EntryPoints, LoadFillsTheLinkRecordAndUnloadClearsIt) {
    auto& link = client_.link_record;
    EXPECT_EQ(link[1], 8U);
    EXPECT_THAT(std::span(reinterpret_cast<std::uint32_t*>(link[3]), 4), testing::Each(0U));

    EXPECT_EQ(client_.Call(Procedure::kUnload, link.data()), 0U);
    EXPECT_THAT(std::span(link).subspan(1, 3), testing::Each(0U));
}

TEST_F(EntryPoints, OpenFetchesTheTablesAndCloseUndoesWhatItDid) {
    client_.driver_record.fill(0xbad);
    ASSERT_EQ(client_.Open(), 0U);
    EXPECT_THAT(client_.looked_up,
                ElementsAre("NRVMEM", "NRVMODULE", "NRVCLIB", "NRVMOUSE", "NRVTMR", "NRVLOG",
                            "REDUZOVAR", "NRVKBD", "NRVOS", "NRVWND", "NRVENG", "VP.LIB.SUBLST",
                            "NRVFILE", "NRVPATH", "NRVGRAPH", "NRVSCA", "NRVMMA", "NRVWLAY"));
    EXPECT_THAT(client_.driver_record,
                ElementsAre(1U << Client::kChannel, testing::Ne(0xbadU), 0, 0));
    EXPECT_EQ(client_.last_size, 24);
    EXPECT_TRUE(client_.HasCallbacks());

    EXPECT_EQ(client_.Close(), 0U);
    EXPECT_THAT(client_.journal, ElementsAre("InitVcSdk", "DeinitVcSdk"));
    EXPECT_FALSE(client_.HasCallbacks());
    for (const char* library : {"vcsdk.dll", "mirpc.dll", "NrvAudioListener.dll"}) {
        EXPECT_EQ(GetModuleHandleA(library), nullptr) << library;
    }
    Connect();
}

TEST_F(EntryPoints, ASecondOpenReleasesTheFirst) {
    Connect();
    const RemoteEngine engine = StartEngine();
    Connect();  // The client would end the test if a callback were registered twice.
    EXPECT_TRUE(engine.AwaitExit());
    client_.Close();
    EXPECT_EQ(GetModuleHandleA("vcsdk.dll"), nullptr);
}

// The client ends the test when the driver calls into a table of the earlier open: the new lookup
// gave none, so the client may have freed it.
TEST_F(EntryPoints, ASecondOpenReleasesTheFirstThroughTheInterfaceThatItRegisteredWith) {
    for (const bool another_interface : {true, false}) {
        SCOPED_TRACE(another_interface ? "another interface" : "no interface");
        client_.has_module_tables = true;
        client_.layout_interface = 0;
        Connect();
        client_.layout_interface = 1;
        client_.has_module_tables = another_interface;
        Connect();
        EXPECT_FALSE(client_.HasCallbacks(0));
        EXPECT_EQ(client_.HasCallbacks(1), another_interface);
        if (another_interface) client_.ChangeWindowLayout(0x2, {});
        EXPECT_EQ(client_.Close(), 0U);
        EXPECT_FALSE(client_.HasCallbacks());
    }
}

TEST_F(EntryPoints, UndoesOnlyTheRegistrationsThatTheClientAccepted) {
    using enum Client::Registration;
    const std::set<Client::Registration> refusals[] = {{kWindow}, {kMonitor}, {kWindow, kMonitor}};
    for (const auto& refused : refusals) {
        SCOPED_TRACE(refused.size());
        client_.refused_registrations = refused;
        Connect();
        EXPECT_EQ(client_.HasCallbacks(), refused.size() == 1);
        EXPECT_EQ(client_.Close(), 0U);  // The client ends the test at an unknown handle.
        EXPECT_FALSE(client_.HasCallbacks());
    }
}

// Between two opens the client may free a table and give none at the next lookup, or give the
// driver no lookup record at all, or one without its procedure. The client ends the test when the
// driver calls into a table that it no longer gives.
TEST_F(EntryPoints, AReopenCallsNoTableThatTheClientNoLongerGives) {
    const auto run_an_engine_and_close = [this] {
        const RemoteEngine engine = StartEngine();
        EXPECT_TRUE(Echoes(engine.context));
        EXPECT_EQ(client_.Close(), 0U);
        EXPECT_TRUE(engine.AwaitExit());
    };
    for (const char* lookup : {"finds nothing", "no lookup record", "no lookup procedure"}) {
        SCOPED_TRACE(lookup);
        const std::string_view change = lookup;
        client_.has_module_tables = true;
        client_.lookup_has_procedure = true;
        ASSERT_EQ(client_.Load(), 0U);
        Connect();
        client_.ChangeWindowLayout(0x2, {});
        run_an_engine_and_close();

        client_.journal.clear();
        client_.has_module_tables = change != "finds nothing";
        client_.lookup_has_procedure = change != "no lookup procedure";
        ASSERT_EQ(client_.Load(/*with_lookup=*/change != "no lookup record"), 0U);
        Connect();
        EXPECT_FALSE(client_.HasCallbacks());
        run_an_engine_and_close();
        EXPECT_THAT(client_.journal, IsEmpty());
    }
}

TEST_F(EntryPoints, CloseEndsTheEnginesEvenWhileAnotherThreadIsInTheDriver) {
    Connect();
    const RemoteEngine engine = StartEngine(1);
    const SimpleEvent inside = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent go_on = win32::make_event(/*auto_reset=*/false);
    client_.on_setting_read = [&](const std::string&) { inside.Set(), go_on.Wait(); };
    const std::jthread creator(
        [&] { client_.Deliver(Host::Chunks(2, Host::kCreate, Bytes(2))[0]); });

    EXPECT_TRUE(inside.Wait(60'000));
    EXPECT_EQ(client_.Close(), 0U);
    EXPECT_TRUE(engine.AwaitExit());
    go_on.Set();
}

// An older client's tables may lack every entry that the driver calls.
TEST_F(EntryPoints, WorksWithoutModuleTablesOrTheirEntriesAndWithoutSiblingLibraries) {
    const std::string notice_times = R"(MAVMediaStream\ScreenRecording)";
    for (const char* library : {"vcsdk.dll", "mirpc.dll", "NrvAudioListener.dll", "rudova.dll"}) {
        site_.Spoil(library, Flaw::kMissing);
    }
    for (const bool has_tables : {false, true}) {
        SCOPED_TRACE(has_tables ? "tables without entries" : "no tables");
        client_.has_module_tables = has_tables;
        client_.has_table_entries = false;
        standin::WriteUserSetting(notice_times, "UnknownDesktop", std::uint64_t{0});  // Long due.
        Connect();
        EXPECT_FALSE(client_.HasCallbacks());
        const RemoteEngine engine = StartEngine();
        EXPECT_EQ(engine.initial_ops.back(), test::Join(test::Words({0x14, 5720, 3}), Bytes(5720)));

        engine.ReportScreenRecording();
        host_.WaitUntil([] { return standin::FindNotice(); }, "notice");
        EXPECT_THAT(standin::ReadUserSetting(notice_times, "UnknownDesktop"),
                    testing::Optional(testing::Ne(0U)));
        EXPECT_EQ(client_.Close(), 0U);
        EXPECT_TRUE(engine.AwaitExit());
    }
}

TEST_F(EntryPoints, AFailedOpenGivesTheClientsStatusAndLeavesAnIdleDriver) {
    using enum Client::ChannelProcedures;
    const struct {
        const char* failure;
        Client::ChannelProcedures procedures;
        std::map<std::uint32_t, std::uint32_t> refused_requests;
        std::uint32_t status, channel_mask;
    } cases[] = {
        {"no channel procedures", kNone, {}, 1011, 0},
        {"no table of them", kNoTable, {}, 1011, 0},
        {"no channel", kGiven, {{33, 4711}}, 4711, 0},
        {"no write hook", kGiven, {{10, 4712}}, 4712, 1U << Client::kChannel},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.failure);
        client_.channel_procedures = row.procedures;
        client_.refused_requests = row.refused_requests;
        EXPECT_EQ(client_.Open(), row.status);
        EXPECT_EQ(client_.driver_record[0], row.channel_mask);
        EXPECT_FALSE(client_.HasCallbacks());

        std::uint32_t data[66] = {};
        EXPECT_EQ(client_.Poll(), 21U);
        EXPECT_EQ(client_.Set(0x4a, data, 264), 1000U);
        EXPECT_EQ(client_.Set(0x4b, data, 4), 0U);
        EXPECT_EQ(client_.Set(0x4c, data, 20), 0U);
    }
}

TEST_F(EntryPoints, InfoWritesOnlyItsOwnFields) {
    Connect();
    Bytes block(60, 0xee);
    std::uint32_t record[] = {AddressOf(block.data()), 53};
    EXPECT_EQ(client_.Call(Procedure::kInfo, record), 1004U);
    EXPECT_EQ(record[1], 54U);
    EXPECT_EQ(block, Bytes(60, 0xee));

    record[1] = 60;
    EXPECT_EQ(client_.Call(Procedure::kInfo, record), 0U);
    EXPECT_EQ(record[1], 54U);
    EXPECT_EQ(client_.last_size, 8);
    EXPECT_EQ(block, test::Join(Hex("3600 ee 030101"), Bytes(30, 0xee), Hex("20000000 0000"),
                                Bytes(6, 0xee), Hex("8713 00000000"), Bytes(6, 0xee)));
}

TEST_F(EntryPoints, AnswersQueries) {
    Connect();
    client_.driver_record[2] = 0x0605;
    Bytes block(292, 0xee);
    const struct {
        std::uint32_t query_class, buffer, size, status, returned;
    } cases[] = {
        {0, AddressOf(block.data()), 291, 1004, 7}, {0, 0, 291, 1004, 7}, {0, 0, 292, 1043, 7},
        {0, AddressOf(block.data()), 292, 0, 292},  {32, 0, 0, 0, 7},     {33, 0, 0, 1043, 7},
    };
    for (const auto& row : cases) {
        std::uint32_t record[] = {row.query_class, row.buffer, row.size, 7};
        EXPECT_EQ(client_.Call(Procedure::kQuery, record), row.status) << &row - cases;
        EXPECT_EQ(record[3], row.returned) << &row - cases;
    }
    EXPECT_EQ(client_.last_size, 16);
    EXPECT_EQ(block, test::Join(Hex("05060000 00"), Bytes(287, 0xee)));
}

TEST_F(EntryPoints, RefusesWrongSizesAndNullPointers) {
    Connect();
    std::uint32_t data[66] = {};
    for (const auto& [set_class, size] : {std::pair(0x4a, 264), {0x4b, 4}, {0x4c, 20}}) {
        EXPECT_EQ(client_.Set(set_class, data, size - 1), 1013U);
        EXPECT_EQ(client_.Set(set_class, nullptr, size + 1), 1013U);
        EXPECT_EQ(client_.Set(set_class, nullptr, size + 0x10000), 1013U);
        EXPECT_EQ(client_.Set(set_class, nullptr, size), 1043U);
    }
    EXPECT_EQ(client_.Set(0x4d, nullptr, 1), 0U);
    EXPECT_EQ(client_.last_size, 12);

    EXPECT_EQ(client_.Call(Procedure::kLoad, nullptr, nullptr, nullptr), 1043U);
    EXPECT_EQ(client_.Call(Procedure::kUnload, nullptr), 1043U);

    std::uint32_t no_buffer[] = {0, 54};
    EXPECT_EQ(client_.Call(Procedure::kInfo, no_buffer), 1043U);

    std::uint32_t record[6] = {32};
    std::uint16_t size = 0;
    for (const auto entry :
         {Procedure::kOpen, Procedure::kInfo, Procedure::kQuery, Procedure::kSet}) {
        EXPECT_EQ(client_.Call(entry, nullptr, record, &size), 1043U);
        EXPECT_EQ(client_.Call(entry, data, nullptr, &size), 1043U);
        EXPECT_EQ(client_.Call(entry, data, record, nullptr), 1043U);
    }
}

TEST_F(EntryPoints, RegistersForSeamlessEventsAtEachChangeOfTheFlag) {
    Connect();
    client_.journal.clear();
    for (const std::uint32_t flags : {0x4, 0x2, 0x6, 0x0}) client_.ChangeWindowLayout(flags, {});
    EXPECT_THAT(client_.journal, ElementsAre("seamless registration", "seamless registration"));

    // A new channel registers anew, also when the client opens again without a close.
    client_.ChangeWindowLayout(0x2, {});
    Connect();
    client_.journal.clear();
    client_.ChangeWindowLayout(0x2, {});
    EXPECT_THAT(client_.journal, ElementsAre("seamless registration"));

    // Not with a seamless channel that the client fails to give, whatever it left in its answer.
    for (auto* failures : {&client_.refused_requests, &client_.failed_answers}) {
        *failures = {{59, 4714}};
        client_.journal.clear();
        client_.ChangeWindowLayout(0x0, {});
        client_.ChangeWindowLayout(0x2, {});
        EXPECT_THAT(client_.journal, IsEmpty());
        failures->clear();
    }
}

// A careless client may clear the whole write-hook record as it fills in its part of it.
TEST_F(EntryPoints, KeepsItsChannelWhateverTheClientLeavesInTheWriteHook) {
    client_.clears_write_hook = true;
    Connect();
    EXPECT_TRUE(Echoes(StartEngine().context));
}

}  // namespace
