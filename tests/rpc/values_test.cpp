#include <future>

#include <gmock/gmock.h>

#include "rpc/messages/error_info.h"
#include "rpc/messages/parameter_list.h"
#include "rpc/values/id_ref.h"
#include "rpc/values/objref.h"
#include "rpc/values/timing.h"
#include "tests/rpc/encoding.h"
#include "tests/rpc/log_capture.h"

namespace {

struct Reading {
    std::uint32_t sensor = 7;
    std::string note = "none";
};

}  // namespace

template <>
inline constexpr auto reflection::record_descriptor<Reading> = std::tuple{
    make_property("sensor", &Reading::sensor),
    make_property("note", &Reading::note, 2),
};

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::Decode;
using test::Encode;
using test::ExpectTravelsAs;
using test::Hex;
using Choice = rpc::variant<bool, std::int32_t, double, std::string>;

TEST(Values, ScalarsAndContainersTravelAsTheseBytes) {
    ExpectTravelsAs(std::uint32_t{258}, "02010000");
    ExpectTravelsAs(std::int32_t{-2}, "FEFFFFFF");
    ExpectTravelsAs(std::uint64_t{1}, "0100000000000000");
    ExpectTravelsAs(1.0, "000000000000F03F");
    ExpectTravelsAs(true, "01");
    ExpectTravelsAs(false, "00");
    ExpectTravelsAs(""s, "00000000");
    ExpectTravelsAs("abc"s, "03000000 616263");
    ExpectTravelsAs("a\0\xFF"s, "03000000 6100FF");
    ExpectTravelsAs(std::vector<std::string>{}, "00000000");
    ExpectTravelsAs(std::vector{"a"s, ""s}, "02000000 01000000 'a' 00000000");
    ExpectTravelsAs(Choice{true}, "00000000 01");
    ExpectTravelsAs(Choice{"x"s}, "03000000 01000000 'x'");
    ExpectTravelsAs(std::tuple{}, "00000000");
    ExpectTravelsAs(std::tuple{true, 5}, "02000000 01 05000000");
    EXPECT_EQ(Encode(std::optional{5}), Hex("01 05000000"));
    EXPECT_EQ(Encode(std::optional<int>{}), Hex("00"));
}

TEST(Values, ReadersCheckFewValues) {
    EXPECT_EQ(Decode<bool>(Hex("02")), true);
    EXPECT_EQ(Decode<Choice>(Hex("04000000 01")), std::nullopt);
    EXPECT_EQ(Decode<std::tuple<>>(Hex("01000000")), std::nullopt);
    EXPECT_EQ(Decode<std::tuple<bool>>(Hex("00000000 01")), std::tuple{true});
    EXPECT_EQ(Decode<Reading>(Hex("00000000 09000000")).value().sensor, 9u);

    using Maybe = std::optional<int>;
    EXPECT_EQ(Decode<Maybe>(Hex("02 05000000")).value(), 5);
    EXPECT_EQ(Decode<Maybe>(Hex("00 05000000")).value(), std::nullopt);
    EXPECT_EQ(Decode<Maybe>({}).value(), std::nullopt);
    EXPECT_FALSE(Decode<Maybe>(Hex("01 0500")).has_value());
    EXPECT_EQ((Decode<rpc::variant<bool, Maybe>>(Hex("0000")).value().index()), 1u);
}

TEST(Values, ALengthThatTheDataCannotHoldAllocatesNothing) {
    const auto refuses = [](auto target, const char* text, std::uint32_t mode_word) {
        auto packet = test::WithPayload(Hex(text));
        const std::size_t capacity = target.capacity();
        return !rpc::read_value({packet, mode_word}, target) && target.capacity() == capacity;
    };
    EXPECT_TRUE(refuses(std::string(), "FFFFFF7F 'abcdef'", 1));
    EXPECT_TRUE(refuses(std::vector<double>(), "01000020 0000000000000000", 1));
    EXPECT_TRUE(refuses(std::vector<Reading>(), "02000000 02000000 09000000 02000000 090000", 1));
    EXPECT_TRUE(refuses(std::vector<Reading>(), "FFFFFFFF", 0));
}

template <class T>
bool Reads(rpc::archive in) {
    T value{};
    return rpc::read_value(in, value);
}

TEST(Values, AReadConsumesWhatItTookAlsoWhenItFails) {
    const struct {
        bool (*read)(rpc::archive);
        const char* payload;
        bool succeeds;
        std::uint32_t left;
    } cases[] = {
        {Reads<std::uint32_t>, "AABBCC", false, 0},
        {Reads<std::string>, "0A000000 'abcdef'", false, 0},
        {Reads<std::vector<std::string>>, "02000000 01000000 'a' 05000000 'b'", false, 0},
        {Reads<std::optional<int>>, "00 05000000", true, 4},
        {Reads<std::optional<int>>, "02 05000000 FF", true, 1},
        {Reads<Choice>, "000000", false, 0},
        {Reads<Reading>, "07000000 09000000 FF", true, 1},
    };
    for (const auto& [read, payload, succeeds, left] : cases) {
        auto packet = test::WithPayload(Hex(payload));
        EXPECT_EQ(read({packet, 1}), succeeds) << payload;
        EXPECT_EQ(packet.remaining(), left) << payload;
    }
}

TEST(Records, TheModeWordChoosesTheLayoutAndTheFields) {
    const Reading reading{9, "hot"};
    EXPECT_EQ(Encode(reading, 0), Hex(""));
    EXPECT_EQ(Encode(reading, 1), Hex("02000000 09000000"));
    ExpectTravelsAs(reading, "09000000 03000000 'hot'", 2);
    ExpectTravelsAs(reading, "09000000 03000000 'hot'", 0xFFFFFFFF);

    EXPECT_TRUE(reflection::equal(Decode<Reading>({}, 0).value(), Reading{7, "none"}));
    EXPECT_TRUE(reflection::equal(Decode<Reading>(Encode(reading)).value(), Reading{9, "none"}));
}

TEST(Records, AreEqualWhenEveryFieldAndElementIs) {
    using List = std::vector<rpc::variant<bool, Reading>>;
    const List list{Reading{1, "a"}, true};
    EXPECT_TRUE(reflection::equal(list, List{Reading{1, "a"}, true}));
    for (const List& other : {List{Reading{1, "b"}, true}, List{Reading{2, "a"}, true},
                              List{true, Reading{1, "a"}}, List{Reading{1, "a"}}}) {
        EXPECT_FALSE(reflection::equal(list, other));
    }
}

TEST(References, NeverCarryACountAndCarryASnapshotFromModeWord2) {
    const rpc::generic_objref reference{false, 2, true};
    ExpectTravelsAs(rpc::generic_objref{}, "01 0000000000000000");
    ExpectTravelsAs(rpc::id_ref{false, 5}, "00 05000000");
    EXPECT_EQ(Encode(reference, 1), Hex("00 0200000000000000"));
    EXPECT_EQ(Encode(reference, 2), Hex("00 0200000000000000 01 01"));
    EXPECT_EQ(Encode(rpc::generic_objref{false, 2, {}}, 2), Hex("00 0200000000000000 00"));
}

TEST(ParameterList, HeedsItsCount) {
    const auto reads = [](const char* text, auto... parameters) {
        auto packet = test::WithPayload(Hex(text));
        return rpc::read_parameter_list({packet, 1}, parameters...);
    };
    EXPECT_TRUE(reads("00000000"));
    EXPECT_FALSE(reads(""));
    EXPECT_FALSE(reads("01000000 01"));
    EXPECT_TRUE(reads("02000000 01 01", false, false));
    EXPECT_TRUE(reads("03000000 01 01", false, false));
    EXPECT_FALSE(reads("01000000 01 01", false, false));
}

TEST(ErrorInfo, OnlyTheStandardCategoriesComeBack) {
    const std::pair<const char*, std::error_code> cases[] = {
        {"system", {3, std::system_category()}},     {"generic", {3, std::generic_category()}},
        {"iostream", {3, std::iostream_category()}}, {"future", {3, std::future_category()}},
        {"mirpc", {129, std::generic_category()}},   {"System", {129, std::generic_category()}},
    };
    for (const auto& [name, code] : cases) {
        EXPECT_EQ(rpc::error_code_from_info({3, name, "ignored"}), code) << name;
    }
}

TEST(Timing, ReportsOnlyMoreThan20WholeMicroseconds) {
    test::LogCapture log;
    rpc::timing::report_getter("c", "p", 20'999ns);
    rpc::timing::report_getter("c", "p", 21us);
    rpc::timing::report_capture("c", 1ms);
    rpc::timing::report_difference("c", 22us);
    EXPECT_THAT(log.lines,
                testing::ElementsAre("rpc: [PERF_V2]::class:c, property:p, getter time: 21",
                                     "rpc: [PERF_V2]::class:c, snap generation time: 1000",
                                     "rpc: [PERF_V2]::class:c, snap diff time: 22"));
}

}  // namespace
