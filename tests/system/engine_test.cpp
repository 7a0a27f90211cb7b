#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/process_usage.h"
#include "tests/support/readable_end.h"
#include "tests/system/failing_call.h"
#include "tests/system/session.h"
#include "tests/system/signer_checks.h"

namespace {

using standin::engine::Op;
using test::Hex;
using test::Join;
using test::Words;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

test::Bytes ScaleOp(double horizontal, double vertical) {
    return Join(Words({0x0f}), std::bit_cast<std::array<std::uint8_t, 8>>(horizontal),
                std::bit_cast<std::array<std::uint8_t, 8>>(vertical));
}

test::Bytes MonitorsOp(std::uint32_t count, const std::array<std::uint32_t, 4>& words,
                       std::optional<standin::Client::MonitorByte> changed = {}) {
    test::Bytes op = Words({0x12, count, words[0], words[1], words[2], words[3]});
    for (std::uint8_t i = 1; i <= 9; ++i) op.insert(op.end(), 70, i <= count ? i : 0);
    if (changed) op[24 + changed->monitor * 70 + changed->offset] = changed->value;
    return op;
}

/// The engines that this process started and that still run.
std::vector<DWORD> EngineProcesses() {
    return standin::RunningChildren("MavRtcEngine.exe");
}

/// The system time, in the units of a FILETIME.
std::uint64_t Ticks(const FILETIME& time) {
    return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

std::uint64_t Now() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return Ticks(now);
}

/// When the system made a process.
std::uint64_t CreationTime(DWORD process_id) {
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        throw std::runtime_error("no creation time for process " + std::to_string(process_id));
    }
    return Ticks(created);
}

/// The logon session of this process, as the system names it.
std::string LogonSid() {
    Handle token;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token.get(), TokenGroups, buffer.data(), size, &size)) return {};
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (const SID_AND_ATTRIBUTES& group : std::span(&groups->Groups[0], groups->GroupCount)) {
        win32::local_ptr<char> text;
        if ((group.Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID &&
            ConvertSidToStringSidA(group.Sid, text.put())) {
            return text.get();
        }
    }
    return {};
}

/// An access list as the system writes it back.
std::string CanonicalAccessList(const std::string& sddl) {
    win32::local_ptr<void> descriptor;
    win32::local_ptr<char> text;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              descriptor.put(), nullptr) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, text.put(), nullptr)) {
        throw std::runtime_error("not an access list: " + sddl);
    }
    return text.get();
}

using Engine = Session;

TEST_F(Engine, IsGivenItsConfigurationAndThenTheInitialOps) {
    client_.settings = {
        {"Server/AppProtectionScreenCapture", "1"},
        {"Server/SWXMode", "1"},
        {"QelClient/TarnLoftDiscoveryURL", "url"},
        {"QelClient/StoreServiceRecordId", "record"},
        {"QelClient/StoreUsername", "user"},
        {"QelClient/EventHubTokenEncoding", "encoding"},
        {"QelClient/CustomerId", std::string(300, 'c')},
        {"QelClient/EventHubEndpoint", "endpoint"},
        {"QelClient/EventHubTokenExpiry", "expiry"},
        {"QelClient/EventHubToken001", "one"},
        {"QelClient/EventHubToken002", "two"},
        {"QelClient/EventHubToken004", "after the gap"},
    };
    Connect();
    const RemoteEngine engine = StartEngine(7);

    const std::string pipe =
        R"(\\.\pipe\MAVRtcEngine_)" + std::to_string(GetCurrentProcessId()) + "_7_";
    ASSERT_THAT(engine.configuration,
                ElementsAre(testing::AllOf(testing::StartsWith(pipe), SizeIs(pipe.size() + 36)),
                            SizeIs(36), SizeIs(36), "AppProtection", "DesktopViewerMode"));
    EXPECT_NE(engine.configuration[1], engine.configuration[2]);

    Bytes settings(5720);
    const std::pair<int, std::string> fields[] = {{0, "url"},
                                                  {520, "record"},
                                                  {780, "user"},
                                                  {1300, "encoding"},
                                                  {1560, std::string(259, 'c')},
                                                  {1820, "endpoint"},
                                                  {2860, "expiry"},
                                                  {3120, "onetwo"}};
    for (const auto& [offset, text] : fields) std::ranges::copy(text, &settings[offset]);
    EXPECT_THAT(engine.initial_ops,
                ElementsAre(Words({0x11, 0}), Words({0x10, 0, 0, 0, 0}), ScaleOp(1, 1),
                            MonitorsOp(0, {}), Join(Words({0x14, 5720, 3}), settings)));
}

// Each secret, and the pipe's name, ends in a UUID of the system's random kind, which nobody can
// foretell: a UUID made from the time and the machine, or by a seeded generator, would be known to
// anyone who saw one made before.
TEST_F(Engine, IsGivenSecretsThatNobodyCanForetell) {
    const std::regex random_uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    Connect();
    std::set<std::string> uuids;
    for (std::uint32_t context = 1; context <= 3; ++context) {
        const RemoteEngine engine = StartEngine(context);
        ASSERT_THAT(engine.configuration, SizeIs(5));
        const std::string& pipe = engine.configuration[0];
        for (const std::string& uuid :
             {pipe.substr(pipe.rfind('_') + 1), engine.configuration[1], engine.configuration[2]}) {
            EXPECT_TRUE(std::regex_match(uuid, random_uuid)) << uuid;
            uuids.insert(uuid);
        }
    }
    EXPECT_THAT(uuids, SizeIs(9));
}

// Any value other than 0 turns a mode on.
TEST_F(Engine, IsToldOfAppProtectionAndTheViewerModeByTheServerSettings) {
    const struct {
        std::map<std::string, std::string> settings;
        const char* protection;
        const char* viewer_mode;
    } cases[] = {
        {{}, "NotAppProtected", "NonDesktopViewerMode"},
        {{{"AppProtectionScreenCapture", "1"}}, "AppProtection", "NonDesktopViewerMode"},
        {{{"AppProtectionScreenCapture", "-1"}}, "AppProtection", "NonDesktopViewerMode"},
        {{{"ConnectionBar", "1"}}, "NotAppProtected", "DesktopViewerMode"},
        {{{"SWXMode", "2"}}, "NotAppProtected", "DesktopViewerMode"},
        {{{"AppProtectionScreenCapture", "0"}, {"ConnectionBar", "0"}, {"SWXMode", "0"}},
         "NotAppProtected",
         "NonDesktopViewerMode"},
    };
    Connect();
    std::uint32_t context = 0;
    for (const auto& row : cases) {
        client_.settings.clear();
        for (const auto& [key, value] : row.settings) client_.settings["Server/" + key] = value;
        const RemoteEngine engine = StartEngine(++context);
        EXPECT_THAT(std::span(engine.configuration).last(2),
                    ElementsAre(row.protection, row.viewer_mode))
            << context;
    }
}

// A client that copies its settings as strncpy does leaves a value that fills its field unended.
TEST_F(Engine, IsGivenEachClientSettingEndedInsideItsField) {
    client_.ends_settings = false;
    const struct {
        const char* key;
        std::size_t offset, size;
    } fields[] = {
        {"TarnLoftDiscoveryURL", 0, 520},   {"StoreServiceRecordId", 520, 260},
        {"StoreUsername", 780, 520},        {"EventHubTokenEncoding", 1300, 260},
        {"CustomerId", 1560, 260},          {"EventHubEndpoint", 1820, 1040},
        {"EventHubTokenExpiry", 2860, 260},
    };
    Bytes settings(5720);
    char letter = 'a';
    for (const auto& field : fields) {
        client_.settings["QelClient/" + std::string(field.key)] = std::string(field.size, letter);
        std::fill_n(&settings[field.offset], field.size - 1, letter++);
    }
    // The token is read in pieces of 260 bytes, and each of them is ended in the same way.
    for (char piece = '1'; piece <= '9'; ++piece) {
        client_.settings["QelClient/EventHubToken00" + std::string{piece}] =
            std::string(260, piece);
        std::fill_n(&settings[3120 + (piece - '1') * 259], 259, piece);
    }
    Connect();
    EXPECT_TRUE(StartEngine().initial_ops.back() == Join(Words({0x14, 5720, 3}), settings));
}

TEST_F(Engine, IsGivenTheLatestLayoutAtItsStart) {
    Connect();
    client_.ChangeWindowLayout(0xe, {9, 9, 9, 9, 9, 9, 9, 9});
    client_.ChangeWindowLayout(0xe, {1, 2, 3, 4, 3, 1, 2, 4});
    client_.ChangeMonitors(2, {5});
    RemoteEngine engine = StartEngine();

    EXPECT_THAT(std::span(engine.configuration).last(2),
                ElementsAre("NotAppProtected", "NonDesktopViewerMode"));
    const Bytes position = Words({0x10, 1, 2, 3, 4});
    EXPECT_THAT(engine.initial_ops,
                ElementsAre(position, ScaleOp(1.5, 0.25), MonitorsOp(2, {5}), Words({0x11, 1}),
                            position, ScaleOp(1.5, 0.25), MonitorsOp(2, {5}),
                            Join(Words({0x14, 5720, 3}), Bytes(5720))));
}

TEST_F(Engine, DataOfAnySizeCrossesUnchangedAndInOrderWhileOthersSend) {
    Connect();
    RemoteEngine engines[] = {{host_, 1}, {host_, 2}, {host_, 0xffff}};
    for (auto& engine : engines) engine.AwaitStart();

    const std::size_t sizes[] = {1, 2, 3, 4, 2048, 2049, 4080, 4081, 8172, 1 << 20, 5, 70'000};
    const auto message = [](std::size_t size, std::uint32_t context) {
        Bytes bytes = test::Pattern(size, context + size);
        bytes[0] = 0xaa;  // No op of the driver's or the stand-in's own.
        return bytes;
    };
    for (const std::size_t size : sizes) {
        for (auto& engine : engines) {
            ASSERT_EQ(host_.Send(engine.context, message(size, engine.context)), 0U);
        }
    }
    for (auto& engine : engines) {
        for (const std::size_t size : sizes) {
            ASSERT_TRUE(host_.Receive(engine.context) == message(size, engine.context)) << size;
        }
    }
}

// The channel refuses one step of the write of the middle or of the last chunk of an echo of
// three: the frames after the host's data are its response, then the echo's chunks.
TEST_F(Engine, AChunkThatTheChannelRefusesInsideAMessageIsWrittenAgainAndNothingElse) {
    Connect();
    const RemoteEngine engine = StartEngine();
    for (const std::uint32_t refused_frame : {2, 3}) {
        for (const auto step : {Client::WriteStep::kReserve, Client::WriteStep::kHeader,
                                Client::WriteStep::kAppend, Client::WriteStep::kFlush}) {
            SCOPED_TRACE(testing::Message()
                         << "frame " << refused_frame << ", step " << static_cast<int>(step));
            std::uint32_t written = 0;
            int refusals = 0;
            client_.refuses_write = [&](Client::WriteStep at) {
                const bool refuse = at == step && written == refused_frame && refusals == 0;
                refusals += refuse;
                written += at == Client::WriteStep::kFlush && !refuse;
                return refuse;
            };
            Bytes message =
                test::Pattern(9000, refused_frame * 4 + static_cast<std::uint32_t>(step));
            message[0] = 0xaa;  // No op: the engine echoes it.
            ASSERT_EQ(host_.Send(engine.context, message), 0U);
            EXPECT_TRUE(host_.Receive(engine.context) == message);
            client_.refuses_write = nullptr;
            EXPECT_TRUE(Echoes(engine.context));
            EXPECT_EQ(refusals, 1);
        }
    }
}

TEST_F(Engine, HearsOfTheLayoutChangesThatMatter) {
    Connect();
    const RemoteEngine engine = StartEngine();
    const struct {
        const char* change;
        std::uint32_t flags;
        std::array<std::uint32_t, 8> pairs;
        std::vector<Bytes> ops;
    } steps[] = {
        {"seamless on", 0x2, {}, {}},
        {"seamless off", 0x0, {}, {Words({0x11, 0})}},
        {"moved without the flag", 0x0, {1, 2, 3, 4}, {Words({0x10, 0, 0, 3, 4})}},
        {"position flag", 0x4, {1, 2, 3, 4}, {Words({0x10, 1, 2, 3, 4})}},
        {"nothing", 0x4, {1, 2, 3, 4}, {}},
        {"scale, one denominator 0", 0xc, {1, 2, 3, 4, 1, 5, 2, 0}, {ScaleOp(0.5, 1)}},
        {"denominators alone", 0xc, {1, 2, 3, 4, 1, 5, 4, 4}, {}},
    };
    for (const auto& step : steps) {
        client_.ChangeWindowLayout(step.flags, step.pairs);
        EXPECT_EQ(engine.HeardSoFar(), step.ops) << step.change;
    }

    // Nine monitors are kept of more, and a client may give no layout at all.
    client_.ChangeMonitors(10, {1});
    client_.ChangeMonitors(12, {1});
    client_.ChangeMonitors(12, {1, 0, 3, 4});
    client_.ChangeMonitorsWithoutLayout();
    client_.ChangeMonitors(1, {1});
    client_.ChangeMonitors(0, {1});
    EXPECT_THAT(engine.HeardSoFar(),
                ElementsAre(MonitorsOp(9, {1}), MonitorsOp(1, {1}), MonitorsOp(0, {1})));

    // Any value but 0 tells of a window created; a kind but 0, of a change other than a move.
    client_.ChangeWindowLayout(0xe, {1, 2, 3, 4, 1, 5, 4, 4});
    for (std::uint32_t value : {0U, 1U, 0x100U, 0x80000000U}) {
        std::uint32_t change[5] = {value};
        client_.Set(0x4b, &value, sizeof value);
        client_.Set(0x4c, change, sizeof change);
    }
    EXPECT_THAT(engine.HeardSoFar(), ElementsAre(Words({0x15, 4, 0, 0}), Words({0x11, 1}),
                                                 Words({0x11, 1}), Words({0x11, 1})));
}

// Each value that the client gives changes alone, one step after another, and every engine hears
// of it in the op that it decides, with its new value. A value that decides no op sends nothing.
TEST_F(Engine, HearsOfEachLayoutValueThatDecidesAnOpAndOfNoOther) {
    constexpr std::size_t kFlagsOnly = 8;
    Connect();
    const RemoteEngine engines[] = {StartEngine(1), StartEngine(2)};
    std::array<std::uint32_t, 8> pairs = {1, 2, 3, 4, 5, 6, 2, 4};
    client_.ChangeWindowLayout(0xe, pairs);
    for (const RemoteEngine& engine : engines) engine.HeardSoFar();

    const struct {
        const char* change;
        std::uint32_t flags;
        std::size_t value;  ///< The index of the pairs' value that becomes `to`.
        std::uint32_t to;
        std::vector<Bytes> ops;
    } steps[] = {
        {"bit 1 cleared", 0xc, kFlagsOnly, 0, {Words({0x11, 0})}},
        {"bit 1 set", 0xe, kFlagsOnly, 0, {}},
        {"bit 2 cleared", 0xa, kFlagsOnly, 0, {Words({0x10, 0, 0, 3, 4})}},
        {"bit 2 set", 0xe, kFlagsOnly, 0, {Words({0x10, 1, 2, 3, 4})}},
        {"position x", 0xe, 0, 11, {Words({0x10, 11, 2, 3, 4})}},
        {"position y", 0xe, 1, 12, {Words({0x10, 11, 12, 3, 4})}},
        {"viewport x", 0xe, 2, 13, {Words({0x10, 11, 12, 13, 4})}},
        {"viewport y", 0xe, 3, 14, {Words({0x10, 11, 12, 13, 14})}},
        {"bit 3 cleared", 0x6, kFlagsOnly, 0, {ScaleOp(1, 1)}},
        {"bit 3 set", 0xe, kFlagsOnly, 0, {ScaleOp(2.5, 1.5)}},
        {"scale x", 0xe, 4, 7, {ScaleOp(3.5, 1.5)}},
        {"scale y", 0xe, 5, 9, {ScaleOp(3.5, 2.25)}},
        {"pair 4 x", 0xe, 6, 4, {}},
        {"pair 4 y", 0xe, 7, 3, {}},
        {"after pair 4", 0xe, 4, 8, {ScaleOp(2, 3)}},
    };
    for (const auto& step : steps) {
        if (step.value != kFlagsOnly) pairs[step.value] = step.to;
        client_.ChangeWindowLayout(step.flags, pairs);
        for (const RemoteEngine& engine : engines) {
            EXPECT_EQ(engine.HeardSoFar(), step.ops)
                << step.change << ", engine " << engine.context;
        }
    }

    using MonitorByte = Client::MonitorByte;
    client_.ChangeMonitors(2, {5, 6, 7, 8});
    for (const RemoteEngine& engine : engines) engine.HeardSoFar();
    const struct {
        const char* change;
        std::uint32_t count;
        std::array<std::uint32_t, 4> words;
        std::optional<MonitorByte> changed;
        bool sent;
    } layouts[] = {
        {"count", 3, {5, 6, 7, 8}, {}, true},
        {"word 1", 3, {15, 6, 7, 8}, {}, true},
        {"word 2", 3, {15, 16, 7, 8}, {}, true},
        {"word 3", 3, {15, 16, 17, 8}, {}, false},
        {"word 4", 3, {15, 16, 17, 18}, {}, false},
        {"first byte of the first monitor", 3, {15, 16, 17, 18}, MonitorByte{0, 0, 0xee}, true},
        {"that byte back", 3, {15, 16, 17, 18}, {}, true},
        {"last byte of the last monitor", 3, {15, 16, 17, 18}, MonitorByte{2, 69, 0xee}, true},
    };
    for (const auto& layout : layouts) {
        client_.ChangeMonitors(layout.count, layout.words, layout.changed);
        const std::vector<Bytes> ops = {MonitorsOp(layout.count, layout.words, layout.changed)};
        for (const RemoteEngine& engine : engines) {
            EXPECT_EQ(engine.HeardSoFar(), layout.sent ? ops : std::vector<Bytes>{})
                << layout.change << ", engine " << engine.context;
        }
    }
}

TEST_F(Engine, IsToldWhichLocalWindowShowsARemoteOne) {
    client_.windows[0x70] = {0, 0x700};
    Connect();
    const RemoteEngine engine = StartEngine();
    engine.Say(Words({0x13, 0x70, 0}));
    EXPECT_EQ(engine.Heard(), Words({0x13, 0x70, Client::kMainWindow}));

    client_.ChangeWindowLayout(0x2, {});
    engine.Say(Words({0x13, 0x71, 0}));
    engine.Say(Words({0x13, 0x70, 0}));
    EXPECT_THAT(engine.HeardSoFar(), ElementsAre(Words({0x13, 0x70, 0x700})));

    // A window that the client fails to give is none, whatever it left in its answer.
    client_.ChangeWindowLayout(0x0, {});
    EXPECT_THAT(engine.HeardSoFar(), ElementsAre(Words({0x11, 0})));
    for (auto* failures : {&client_.refused_requests, &client_.failed_answers}) {
        *failures = {{0x51, 4715}};
        engine.Say(Words({0x13, 0x70, 0}));
        EXPECT_EQ(engine.Heard(), Words({0x13, 0x70, 0}));
        failures->clear();
    }
}

TEST_F(Engine, OnlyItsMessagesForTheHostAreRelayed) {
    Connect();
    const RemoteEngine engine = StartEngine();
    for (const Bytes& relayed : {Hex("1300"), Words({0x07, 1, 2}), Words({0x11, 1}),
                                 Words({0x14, 4, 0, 9}), Words({0x14, 100, 1, 9})}) {
        engine.Say(relayed);
        EXPECT_EQ(host_.Receive(1), relayed);
    }
    for (const Bytes& dropped :
         {Bytes{}, Words({0x13, 1}), Words({0x14, 0}), Words({0x14, 4, 5, 0}),
          Words({0x14, 5, 4, 0}), Words({0x14, 0, 6}), Words({0x14, 4, 6, 1})}) {
        engine.Say(dropped);
    }
    EXPECT_THAT(engine.HeardSoFar(), IsEmpty());
    EXPECT_FALSE(standin::ReadUserSetting(R"(MAVMediaStream\ScreenRecording)", "desktop-1"));
}

// Only the whole first secret is answered, and a refusal leaves the answer field as it was. The
// record lies at the end of readable memory with none of its fields ended, so that a driver that
// reads a shown text past its field faults.
TEST_F(Engine, ItsSecondSecretIsGivenForItsFirst) {
    constexpr std::uint32_t kUntouchedFlag = 0x07070707;
    struct Exchange {
        std::uint32_t process_id;
        std::array<char, 128> shown;
        std::array<char, 128> answer;
        std::uint32_t matched;
    };
    static_assert(sizeof(Exchange) == 264);
    const test::ReadableEnd memory(sizeof(Exchange));
    auto& exchange = *reinterpret_cast<Exchange*>(memory.data());

    Connect();
    const RemoteEngine engine = StartEngine();
    const std::string& secret = engine.configuration[1];
    const std::string& answer = engine.configuration[2];
    ASSERT_FALSE(secret.empty());
    std::string changed = secret;
    changed.back() = changed.back() == '0' ? '1' : '0';
    std::string capitals = secret;  // The same as the secret only if it holds no letter.
    std::ranges::transform(capitals, capitals.begin(), [](char c) { return std::toupper(c); });

    const struct {
        const char* name;
        std::uint32_t process_id;
        std::string shown;
        std::uint32_t status, matched;
    } cases[] = {
        {"another process", engine.process_id + 1, secret, 1000, kUntouchedFlag},
        {"nothing", engine.process_id, "", 0, 0},
        {"its first character", engine.process_id, secret.substr(0, 1), 0, 0},
        {"all but its last character", engine.process_id, secret.substr(0, secret.size() - 1), 0,
         0},
        {"one character more", engine.process_id, secret + secret.front(), 0, 0},
        {"one character changed", engine.process_id, changed, 0, 0},
        {"in capitals", engine.process_id, capitals, 0, capitals == secret},
        {"an unended field", engine.process_id, std::string(128, 'x'), 0, 0},
        {"the secret", engine.process_id, secret, 0, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        exchange.process_id = row.process_id;
        exchange.shown.fill('\0');
        std::ranges::copy_n(row.shown.begin(), std::min(row.shown.size(), exchange.shown.size()),
                            exchange.shown.begin());
        exchange.answer.fill('u');
        exchange.matched = kUntouchedFlag;
        EXPECT_EQ(client_.Set(0x4a, &exchange, sizeof exchange), row.status);
        EXPECT_EQ(exchange.matched, row.matched);

        std::string expected(exchange.answer.size(), 'u');
        if (row.matched == 1) {
            expected.replace(0, answer.size() + 1, answer.c_str(), answer.size() + 1);
        }
        EXPECT_EQ(std::string(exchange.answer.begin(), exchange.answer.end()), expected);
    }
}

// Whatever the check finds wrong with the file, or with its signature, its verdict is the same.
TEST_F(Engine, IsNotStartedUnlessItsSignatureIsGood) {
    Connect();
    const auto expect_refused = [&](const std::string& why) {
        SCOPED_TRACE(why);
        const std::uint32_t created = host_.Create(1, Host::kEngine);
        EXPECT_EQ(created, 0x81U);
        if (created == 0) {
            // It started, and nothing will fail its context.
            EXPECT_EQ(host_.Destroy(1), 0U);
            return;
        }
        EXPECT_EQ(host_.AwaitStatus(1), 0x81U);
        EXPECT_THAT(standin::RunningEnginesBut({}), IsEmpty());
        // A running program's file cannot be written.
        const Handle file(CreateFileW(site_.Installed("MavRtcEngine.exe").c_str(), GENERIC_WRITE, 0,
                                      nullptr, OPEN_ALWAYS, 0, nullptr));
        EXPECT_TRUE(file);
    };
    // The file is signed and whole, and only the verdict says otherwise.
    for (const auto& [verdict, what] : kRefusedVerdicts) {
        const GivenVerdict given(L"MavRtcEngine.exe", verdict);
        expect_refused(what);
        EXPECT_EQ(given.given(), 1) << what;
    }
    for (const Flaw flaw : {Flaw::kMissing, Flaw::kUnsigned, Flaw::kMisnamed, Flaw::kTampered}) {
        site_.Spoil("MavRtcEngine.exe", flaw);
        expect_refused("flaw " + std::to_string(static_cast<int>(flaw)));
    }
    EXPECT_EQ(host_.Unread(), 0U);
}

TEST_F(Engine, WhenKilledFailsItsOwnContextOnce) {
    Connect();
    const RemoteEngine killed = StartEngine(1);
    const RemoteEngine other = StartEngine(2);
    killed.Kill();
    EXPECT_EQ(host_.AwaitStatus(1), 0x81U);
    EXPECT_TRUE(Echoes(2));

    EXPECT_EQ(host_.Destroy(1), 0U);
    EXPECT_EQ(host_.Destroy(2), 0U);
    EXPECT_TRUE(other.AwaitExit());
    EXPECT_EQ(host_.Unread(), 0U);
}

// The pipe thread serves the engines in the order in which they started.
TEST_F(Engine, ThatIsDestroyedLeavesEveryOtherServed) {
    for (const std::uint32_t destroyed : {1, 2, 3}) {
        Connect();
        for (std::uint32_t context = 1; context <= 3; ++context) StartEngine(context);
        EXPECT_EQ(host_.Destroy(destroyed), 0U);
        for (std::uint32_t context = 1; context <= 3; ++context) {
            if (context == destroyed) continue;
            EXPECT_TRUE(Echoes(context)) << context << " after " << destroyed;
        }
        EXPECT_EQ(host_.Unread(), 0U);
        client_.Close();
    }
}

/// Tells when one thread of the driver is about to wait for a lock that another holds.
class LockWait {
public:
    explicit LockWait(DWORD holder) {
        holder_ = holder;
        waiter_ = 0;
        waits_ = waits_event_.get();
    }
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

    /// Watches the calling thread, from now on.
    void Watch() const { waiter_ = GetCurrentThreadId(); }

    bool AwaitWaiting() const { return waits_event_.Wait(60'000); }

private:
    using Enter = void(WINAPI*)(LPCRITICAL_SECTION);

    static void WINAPI EnterSection(LPCRITICAL_SECTION section) {
        if (GetCurrentThreadId() == waiter_) {
            if (TryEnterCriticalSection(section)) return;
            if (HandleToULong(section->OwningThread) == holder_) SetEvent(waits_);
        }
        real_enter_(section);
    }

    static inline const Enter real_enter_ =
        test::SystemFunction<Enter>(L"kernel32.dll", "EnterCriticalSection");
    static inline std::atomic<DWORD> holder_ = 0;
    static inline std::atomic<DWORD> waiter_ = 0;
    static inline std::atomic<HANDLE> waits_ = nullptr;

    const SimpleEvent waits_event_ = win32::make_event(/*auto_reset=*/false);
    const test::Redirection<Enter> redirection_{
        test::RequiredImportSlot(GetModuleHandleW(L"lumora.dll"), real_enter_,
                                 "the driver no longer enters critical sections"),
        &EnterSection};
};

// The pipe thread is in the client for one engine, and a destroy of that engine waits for it there,
// at the lock of the engine's pipe. Meanwhile another thread of the client asks for the secrets of
// another engine: the driver answers it while the pipe thread is still held.
TEST_F(Engine, ThatIsDestroyedWhileThePipeThreadServesItKeepsNoOtherCallWaiting) {
    client_.windows[0x70] = {0, 0x700};
    Connect();
    const RemoteEngine held = StartEngine(1);
    const RemoteEngine other = StartEngine(2);
    client_.ChangeWindowLayout(0x2, {});
    const SimpleEvent inside = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent go_on = win32::make_event(/*auto_reset=*/false);
    std::atomic<DWORD> pipe_thread = 0;
    client_.on_window_lookup = [&](std::uint32_t) {
        pipe_thread = GetCurrentThreadId();
        inside.Set(), go_on.Wait();
    };
    held.Say(Words({0x13, 0x70, 0}));
    ASSERT_TRUE(inside.Wait(60'000));

    std::optional<LockWait> lock_wait(std::in_place, pipe_thread.load());
    std::jthread destroyer([&] {
        lock_wait->Watch();
        client_.Deliver(Host::Chunks(1, Host::kDestroy, {})[0]);
    });
    // Whatever fails below, the pipe thread goes on before the destroyer is joined.
    const std::unique_ptr<const SimpleEvent, void (*)(const SimpleEvent*)> release(
        &go_on, [](const SimpleEvent* event) { event->Set(); });
    const bool reached = lock_wait->AwaitWaiting();
    std::printf("the destroy %s the pipe thread\n", reached ? "waited for" : "did not wait for");
    ASSERT_TRUE(reached);

    struct {
        std::uint32_t process_id;
        char shown[128] = {};
        char answer[128] = {};
        std::uint32_t matched = 7;
    } exchange{other.process_id};
    std::uint32_t result = 1;
    const SimpleEvent answered = win32::make_event(/*auto_reset=*/false);
    std::jthread asker([&] {
        result = client_.Set(0x4a, &exchange, sizeof exchange);
        answered.Set();
    });
    const bool answered_while_held = answered.Wait(60'000);
    go_on.Set();
    asker.join();
    destroyer.join();
    lock_wait.reset();
    client_.on_window_lookup = nullptr;
    EXPECT_TRUE(answered_while_held) << "the secrets waited for the destroy";
    EXPECT_EQ(result, 0U);
    EXPECT_EQ(exchange.matched, 0U);
    EXPECT_TRUE(held.AwaitExit());
    EXPECT_TRUE(Echoes(2));
}

// The pipe thread reads the flood as fast as it comes, so that the flooding engine's read is always
// due: the other engine must be served all the same.
TEST_F(Engine, ThatWritesWithoutPauseKeepsNoOtherWaiting) {
    constexpr std::uint32_t kFlood = 20000;
    Connect();
    const RemoteEngine flooding = StartEngine(1);
    StartEngine(2);
    flooding.Tell(Op::kStream, Words({kFlood, 64}));
    std::uint32_t flooded = 0;
    const auto take_flood = [&] {
        while (flooded < kFlood && host_.TryReceive(1)) ++flooded;
    };
    // The race is run only while the flood goes on: the echo is asked for once it has begun, and
    // most of it must still be to come.
    host_.WaitUntil([&] { return take_flood(), flooded > 0; }, "flood");
    const Bytes message = test::Hex("'still there?'");
    ASSERT_EQ(host_.Send(2, message), 0U);
    take_flood();
    const std::uint32_t flooded_at_request = flooded;
    ASSERT_LT(flooded_at_request, kFlood / 4) << "the flood was over before the echo was asked for";

    std::optional<std::uint32_t> flooded_before_echo;
    host_.WaitUntil(
        [&] {
            if (const auto echo = flooded_before_echo ? std::nullopt : host_.TryReceive(2)) {
                EXPECT_EQ(*echo, message);
                flooded_before_echo = flooded;
            }
            take_flood();
            return flooded_before_echo && flooded == kFlood;
        },
        "echo and the end of the flood");
    std::printf("asked for after %u of %u messages of the flood, the echo came after %u\n",
                flooded_at_request, kFlood, *flooded_before_echo);
    EXPECT_LT(*flooded_before_echo - flooded_at_request, kFlood / 2);
    EXPECT_EQ(host_.Unread(), 0U);
}

TEST_F(Engine, ThatHasEndedHasNoDataKeptForIt) {
    constexpr int kMessages = 100;
    Connect();
    const RemoteEngine engine = StartEngine();
    engine.Kill();
    ASSERT_EQ(host_.AwaitStatus(1), 0x81U);

    const Bytes data = test::Pattern(1 << 20, 1);
    const std::size_t before = test::CountHeapBytes();
    int refused = 0;
    for (int i = 0; i < kMessages; ++i) refused += host_.Send(1, data) == 0x81;
    const std::size_t after = test::CountHeapBytes();
    EXPECT_EQ(refused, kMessages);
    EXPECT_LT(after, before + (4 << 20));
    std::printf("the heap grew by %lld bytes for %d MiB\n",
                static_cast<long long>(after) - static_cast<long long>(before), kMessages);
    EXPECT_EQ(host_.Unread(), 0U);
}

// It ends at its start, before it has opened its pipe.
TEST_F(Engine, ThatEndsBeforeItConnectsFailsItsContextOnce) {
    constexpr int kMessages = 100;
    Connect();
    {
        const standin::ScopedVariable end_at_start(standin::engine::kEndAtStart, "1");
        const ULONGLONG start = GetTickCount64();
        ASSERT_EQ(host_.Create(1, Host::kEngine), 0U);
        ASSERT_EQ(host_.AwaitStatus(1), 0x81U);
        std::printf("the host heard of its end after %llu ms\n", GetTickCount64() - start);
    }
    const Bytes data = test::Pattern(1 << 20, 1);
    const std::size_t before = test::CountHeapBytes();
    int refused = 0;
    for (int i = 0; i < kMessages; ++i) refused += host_.Send(1, data) == 0x81;
    EXPECT_EQ(refused, kMessages);
    EXPECT_LT(test::CountHeapBytes(), before + (4 << 20));

    StartEngine(2);
    EXPECT_TRUE(Echoes(2));
    EXPECT_EQ(host_.Destroy(1), 0U);
    EXPECT_EQ(host_.Unread(), 0U);
}

// What the driver holds for it is 64 MiB; what the pipe itself holds is the system's.
TEST_F(Engine, ThatStopsReadingIsCutOffOnceItsQueuePassesTheLimit) {
    constexpr std::size_t kQueueLimit = 64 << 20;
    Connect();
    const RemoteEngine engine = StartEngine(1);
    StartEngine(2);
    engine.Ask(Op::kStopReading);

    const Bytes data = test::Pattern(1 << 20, 1);
    std::size_t accepted = 0;
    while (accepted < 2 * kQueueLimit && host_.Send(1, data) == 0) accepted += data.size();
    EXPECT_GE(accepted, kQueueLimit);
    EXPECT_LT(accepted, 2 * kQueueLimit);
    std::printf("%zu MiB were taken\n", accepted >> 20);
    EXPECT_EQ(host_.AwaitStatus(1), 0x81U);
    EXPECT_TRUE(engine.AwaitExit());

    EXPECT_EQ(host_.Send(1, data), 0x81U);
    EXPECT_TRUE(Echoes(2));
    EXPECT_EQ(host_.Unread(), 0U);
}

TEST_F(Engine, ThatSaysTooMuchAtOnceIsCutOff) {
    constexpr std::uint32_t kMessageLimit = 64 << 20;
    Connect();
    const RemoteEngine engine = StartEngine();
    engine.Tell(Op::kStream, Words({1, kMessageLimit}));
    EXPECT_EQ(host_.Receive(1).size(), kMessageLimit);

    engine.Tell(Op::kStream, Words({1, kMessageLimit + 1}));
    EXPECT_EQ(host_.AwaitStatus(1), 0x81U);
    EXPECT_TRUE(engine.AwaitExit());
    EXPECT_EQ(host_.Send(1, Hex("'anyone?'")), 0x81U);
    EXPECT_EQ(host_.Unread(), 0U);
}

TEST_F(Engine, IsNotTakenOverByAContextIdWithTheSameLowBits) {
    Connect();
    StartEngine(1);
    EXPECT_EQ(host_.Create(0x10001, Host::kEngine), 0x82U);
    EXPECT_EQ(host_.Destroy(0x10001), 0x82U);
    EXPECT_TRUE(Echoes(1));
}

// The host's destroy runs while the create is held: before its engine has started, or while it is
// giving the engine its settings. Then, in some rows, the host destroys another context, or
// creates the context again, before the first create has ended. The first engine ends, and the
// second stays served.
TEST_F(Engine, ADestroyThatOvertakesItsCreateEndsTheEngine) {
    struct Row {
        const char* held_at;
        bool created_again;
        bool another_destroyed = false;
    };
    for (const Row row :
         {Row{"Server/SWXMode", false}, Row{"Server/SWXMode", true},
          Row{"QelClient/StoreServiceRecordId", false}, Row{"QelClient/StoreServiceRecordId", true},
          Row{"Server/SWXMode", false, true}, Row{"QelClient/StoreServiceRecordId", true, true}}) {
        const std::string name = std::string(row.held_at) + (row.created_again ? ", again" : "") +
                                 (row.another_destroyed ? ", another destroyed" : "");
        Connect();
        if (row.another_destroyed) StartEngine(4);
        const SimpleEvent inside = win32::make_event(/*auto_reset=*/false);
        const SimpleEvent go_on = win32::make_event(/*auto_reset=*/false);
        DWORD creator_id = 0;
        client_.on_setting_read = [&](const std::string& setting) {
            if (setting == row.held_at && GetCurrentThreadId() == creator_id) {
                inside.Set(), go_on.Wait();
            }
        };
        std::jthread creator([&] {
            creator_id = GetCurrentThreadId();
            client_.Deliver(Host::Chunks(2, Host::kCreate, Bytes(2))[0]);
        });

        ASSERT_TRUE(inside.Wait(60'000)) << name;
        EXPECT_EQ(host_.Destroy(2), 0U) << name;
        if (row.another_destroyed) {
            EXPECT_EQ(host_.Destroy(4), 0U) << name;
        }
        std::optional<RemoteEngine> again;
        if (row.created_again) again = StartEngine(2);
        go_on.Set();
        creator.join();
        client_.on_setting_read = nullptr;

        std::vector<DWORD> first = EngineProcesses();
        if (again) std::erase(first, again->process_id);
        EXPECT_TRUE(standin::AllEnd(first)) << name;
        if (again) {
            EXPECT_TRUE(Echoes(2)) << name;
        }
        StartEngine(3);
        EXPECT_TRUE(Echoes(3)) << name;
        client_.Close();
    }
}

/// The thread on which the test below makes the driver's pipes fail.
std::atomic<DWORD> g_failing_thread = 0;

bool OnTheFailingThread(PHANDLE, PHANDLE, LPSECURITY_ATTRIBUTES, DWORD) {
    return GetCurrentThreadId() == g_failing_thread;
}

// The host destroys the context while its engine is being started, and creates it again; then the
// first start fails. The host hears of that failure in the first create's answer alone: a status
// for the id would end the context that the second create made.
TEST_F(Engine, WhoseStartFailsAfterItsContextWasDestroyedSendsNoStatusForTheId) {
    Connect();
    const SimpleEvent inside = win32::make_event(/*auto_reset=*/false);
    const SimpleEvent go_on = win32::make_event(/*auto_reset=*/false);
    std::atomic<DWORD> creator_id = 0;
    client_.on_setting_read = [&](const std::string& setting) {
        if (setting == "Server/SWXMode" && GetCurrentThreadId() == creator_id) {
            inside.Set(), go_on.Wait();
        }
    };
    std::shared_ptr<void> failing;
    std::jthread creator([&] {
        creator_id = GetCurrentThreadId();
        client_.Deliver(Host::Chunks(2, Host::kCreate, Bytes(2))[0]);
    });

    ASSERT_TRUE(inside.Wait(60'000));
    g_failing_thread = creator_id.load();
    test::failed_calls = 0;
    failing = test::Fail<decltype(&CreatePipe)>(L"kernel32.dll", "CreatePipe", FALSE, 1,
                                                &OnTheFailingThread)();
    EXPECT_EQ(host_.Destroy(2), 0U);
    const RemoteEngine again = StartEngine(2);
    go_on.Set();
    creator.join();
    client_.on_setting_read = nullptr;
    failing.reset();

    EXPECT_EQ(test::failed_calls, 1);
    EXPECT_EQ(host_.TryResponse(2, Host::kCreate), 0x81U);
    EXPECT_EQ(host_.Unread(), 0U);
    EXPECT_TRUE(Echoes(2));
}

TEST_F(Engine, KeepsItsPipeFromAnotherProcess) {
    Connect();
    const standin::ScopedVariable intruder(standin::engine::kIntruder, "1");
    const RemoteEngine engine = StartEngine();
    EXPECT_THAT(engine.configuration, SizeIs(5));
    EXPECT_THAT(engine.initial_ops, SizeIs(5));
    EXPECT_EQ(host_.Unread(), 0U);
}

// Any process of the user may try to serve an engine's pipe, before the engine connects or after.
// The pipe takes one instance, so neither is made, and the engine reaches the driver.
TEST_F(Engine, KeepsItsPipeNameFromAnotherServer) {
    Connect();
    const standin::ScopedVariable squatter(standin::engine::kSquatter, "1");
    const RemoteEngine engine = StartEngine();
    ASSERT_THAT(engine.configuration, SizeIs(5));
    const Handle after(CreateNamedPipeA(engine.configuration[0].c_str(), PIPE_ACCESS_DUPLEX,
                                        PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0,
                                        nullptr));
    const DWORD error = GetLastError();
    EXPECT_FALSE(after);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));
    EXPECT_TRUE(Echoes(1));
    EXPECT_EQ(host_.Unread(), 0U);
}

// Network logons are refused, and the logon session of the client's process is let in: nobody
// else may read or write the secrets that travel on either pipe.
TEST_F(Engine, HasPipesForTheClientsLogonSessionAlone) {
    Connect();
    const RemoteEngine engine = StartEngine();
    const Bytes answer = engine.Ask(standin::engine::Op::kAccessLists);
    std::vector<std::string> lists;  // The pipe's, then the standard input's.
    for (auto rest = answer.begin(); rest != answer.end();) {
        const auto end = std::find(rest, answer.end(), 0);
        lists.emplace_back(rest, end);
        rest = end == answer.end() ? end : end + 1;
    }
    const std::string expected =
        CanonicalAccessList("D:P(D;;GRGW;;;NU)(A;;GRGW;;;" + LogonSid() + ")");
    EXPECT_THAT(lists, ElementsAre(expected, expected));
}

// The engine inherits its standard input alone, and takes its audio ring's mapping, mutex and
// events by itself, so nothing of either is left for a later process. The first signer check in a
// process opens the system's certificate stores and keeps their keys, which Wine makes inheritable:
// so the test looks from the second open on.
TEST_F(Engine, LeavesNoHandleForALaterProcessToInherit) {
    Connect();
    client_.Close();
    const std::vector<std::uint32_t> before = test::InheritableHandles();
    const auto added = [&before] {
        std::vector<std::uint32_t> handles;
        std::ranges::set_difference(test::InheritableHandles(), before,
                                    std::back_inserter(handles));
        return handles;
    };
    Connect();
    const RemoteEngine engine = StartEngine();
    EXPECT_THAT(added(), IsEmpty()) << "started";
    engine.AttachRing();
    EXPECT_THAT(added(), IsEmpty()) << "with its audio ring";
}

/// When one thread began to start each of its engines, and when each of them was created.
struct Starts {
    std::vector<std::uint64_t> began;
    std::vector<std::uint64_t> created;

    /// Whether a time falls while one of the starts had its engine's standard input inheritable.
    bool Spans(std::uint64_t time) const {
        for (std::size_t i = 0; i < began.size() && i < created.size(); ++i) {
            if (began[i] < time && time < created[i]) return true;
        }
        return false;
    }
};

// Another part of the client has made a handle inheritable, and another thread starts engines at
// the same time, each of whose standard input is inheritable until it has started. A start makes
// that input just after it has read the last setting of the engine's configuration.
TEST_F(Engine, InheritsNoHandleButItsStandardInput) {
    constexpr std::uint32_t kEngines = 6;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const Handle elsewhere(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
    Connect();
    const std::uint64_t test_start = Now();
    std::mutex lock;
    std::map<DWORD, Starts> starts;  // By thread.
    client_.on_setting_read = [&](const std::string& setting) {
        if (setting != "Server/SWXMode") return;
        const std::uint64_t now = Now();
        const std::scoped_lock guard(lock);
        starts[GetCurrentThreadId()].began.push_back(now);
    };
    std::vector<RemoteEngine> engines;
    DWORD other_thread = 0;
    {
        const std::jthread other([&] {
            other_thread = GetCurrentThreadId();
            for (std::uint32_t context = 101; context < 101 + kEngines; ++context) {
                client_.Deliver(Host::Chunks(context, Host::kCreate, Bytes(2))[0]);
            }
        });
        for (std::uint32_t context = 1; context <= kEngines; ++context) {
            engines.emplace_back(host_, context);
        }
    }
    client_.on_setting_read = nullptr;
    for (RemoteEngine& engine : engines) {
        engine.AwaitStart();
        EXPECT_THAT(engine.Ask(standin::engine::Op::kInherited), IsEmpty()) << engine.context;
    }

    Starts& here = starts[GetCurrentThreadId()];
    Starts& there = starts[other_thread];
    for (const DWORD process_id : EngineProcesses()) {
        const std::uint64_t created = CreationTime(process_id);
        if (created < test_start) continue;  // An engine of an earlier test, on its way out.
        const bool mine = std::ranges::count(engines, process_id, &RemoteEngine::process_id) != 0;
        (mine ? here : there).created.push_back(created);
    }
    for (Starts* thread : {&here, &there}) {
        ASSERT_EQ(thread->began.size(), kEngines);
        ASSERT_EQ(thread->created.size(), kEngines);
        std::ranges::sort(thread->created);
    }
    // Those that the race reached would have inherited the other thread's input.
    const auto raced = std::ranges::count_if(here.created, [&](auto t) { return there.Spans(t); }) +
                       std::ranges::count_if(there.created, [&](auto t) { return here.Spans(t); });
    std::printf("%d of %u engines were created while another's input was inheritable\n",
                static_cast<int>(raced), 2 * kEngines);
    EXPECT_GE(raced, kEngines / 2);
}

}  // namespace
