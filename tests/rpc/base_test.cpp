#include <array>
#include <random>
#include <set>

#include <gmock/gmock.h>

#include "rpc/base/error.h"
#include "rpc/base/object_id_allocator.h"
#include "rpc/base/packet.h"
#include "rpc/base/promise.h"
#include "rpc/base/transport.h"
#include "tests/support/bytes.h"

namespace {

using test::Hex;
using testing::ElementsAre;
using testing::ElementsAreArray;

TEST(Packet, KeepsItsLengthInTheHeaderAsItGrows) {
    rpc::packet packet;
    EXPECT_THAT(packet.bytes(), ElementsAreArray(Hex("00000000 0C000000 00000000")));

    rpc::write_scalar(packet, std::uint32_t{258});
    rpc::write_scalar(packet, std::uint64_t{1});
    rpc::write_scalar(packet, std::uint64_t{2});
    rpc::header hdr(0, rpc::member_ids::from_pair(1, 3));
    hdr.set_reply();
    packet.set_header_block(hdr);
    const auto fields = Hex("0100 0380 02010000 0100000000000000 0200000000000000");
    EXPECT_THAT(packet.bytes(), ElementsAreArray(test::Join(Hex("01000000 20000000"), fields)));

    const auto bulk = test::Pattern(0x1000);
    packet.write_bytes(bulk);
    EXPECT_THAT(packet.bytes(),
                ElementsAreArray(test::Join(Hex("01000000 20100000"), fields, bulk)));
}

TEST(Header, TellsTheMemberAndTheKindOfMessage) {
    rpc::packet request;
    request.set_header_block({0, rpc::member_ids::from_pair(1, 3)});
    request.write_bytes(test::Pattern(20));
    EXPECT_THAT(request.bytes().first(12), ElementsAreArray(Hex("01000000 20000000 0100 0300")));

    const auto ids_of = [](const rpc::header& hdr) {
        rpc::packet message;
        message.set_header_block(hdr);
        return test::Bytes(message.bytes().begin() + 8, message.bytes().end());
    };
    rpc::header reply = request.header_block();
    reply.set_reply();
    EXPECT_THAT(ids_of(reply), ElementsAreArray(Hex("0100 0380")));
    rpc::header destroy(0, rpc::member_ids::from_pair(0x10001, 0));
    destroy.set_destroy();
    EXPECT_THAT(ids_of(destroy), ElementsAreArray(Hex("0100 0010")));
    rpc::header call_back(0, rpc::member_ids::from_pair(1, 2));
    call_back.set_property_set();
    call_back.set_callback();
    EXPECT_THAT(ids_of(call_back), ElementsAreArray(Hex("0100 0260")));

    struct Case {
        std::uint16_t member_word;
        std::uint16_t member;
        const char* flags;  // reply, property set, callback, destroy, snapshot
    };
    for (const auto& [word, member, flags] :
         {Case{0x8003, 3, "R...."}, Case{0x1000, 0, "...D."}, Case{0x07FF, 2047, "....."},
          Case{0x0801, 1, "....S"}, Case{0x6002, 2, ".PC.."}, Case{0xF800, 0, "RPCDS"}}) {
        const rpc::header hdr(0, {1, word});
        const std::string seen{hdr.is_reply() ? 'R' : '.', hdr.is_property_set() ? 'P' : '.',
                               hdr.is_callback() ? 'C' : '.', hdr.is_destroy() ? 'D' : '.',
                               hdr.has_snapshot_flag() ? 'S' : '.'};
        EXPECT_EQ(hdr.member_index(), member) << word;
        EXPECT_EQ(seen, flags) << word;
        EXPECT_EQ(hdr.mode_word, 1u);
    }
}

TEST(Packet, AShortReadConsumesWhatThereWasUntilItIsRewound) {
    auto packet = rpc::packet::from_received(Hex("07000000 FF000000 0100 FF07 AABBCC")).value();
    EXPECT_EQ(packet.header_block().length, 0xFFu);
    EXPECT_EQ(packet.header_block().member_index(), 2047);

    std::uint32_t word = 5;
    std::uint8_t byte = 0;
    EXPECT_FALSE(rpc::try_read_scalar(packet, word));
    EXPECT_FALSE(rpc::try_read_scalar(packet, byte));
    EXPECT_EQ(word, 5u);

    packet.rewind_to_payload();
    std::array<std::uint8_t, 4> target{};
    EXPECT_EQ(packet.read_bytes(target), 3u);
    EXPECT_THAT(target, ElementsAre(0xAA, 0xBB, 0xCC, 0));
}

TEST(Packet, RefusesANullBufferAndAPositionBeyond32Bits) {
    rpc::packet packet;
    std::uint8_t byte = 0;
    // Volatile, or the compiler objects to a copy that never happens.
    const volatile std::size_t too_many = 0xFFFFFFF4;
    for (const std::span<std::uint8_t> buffer : {std::span<std::uint8_t>(), {&byte, too_many}}) {
        EXPECT_THROW(packet.write_bytes(buffer), rpc::exception);
        EXPECT_THROW(packet.read_bytes(buffer), rpc::exception);
    }
    EXPECT_EQ(packet.bytes().size(), 12u);

    EXPECT_EQ(packet.write_bytes({&byte, 0}), 0u);
    EXPECT_THAT(packet.bytes(), ElementsAreArray(Hex("00000000 0C000000 00000000")));
}

TEST(Transport, DropsABlockShorterThanAHeader) {
    std::vector<std::size_t> sizes;
    rpc::transport transport(nullptr);
    transport.set_receive_handler([&](const rpc::packet& p) { sizes.push_back(p.bytes().size()); });
    for (std::size_t size = 0; size <= 13; ++size) transport.deliver(test::Pattern(size));
    EXPECT_THAT(sizes, ElementsAre(12, 13));
}

TEST(Error, HasATextForEveryNumber) {
    const auto& category = rpc::error_category::instance();
    EXPECT_STREQ(category.name(), "mirpc");
    EXPECT_EQ(category.message(0), "success!");
    EXPECT_EQ(category.message(8), "system error");
    EXPECT_EQ(category.message(9), "(unrecognized error)");
    EXPECT_EQ(category.message(-1), "(unrecognized error)");

    const rpc::exception error(rpc::errc::invalid_parameter);
    EXPECT_STREQ(error.what(), "missing/invalid parameter or parameter list");
    EXPECT_EQ(error.code(), std::error_code(4, category));
}

TEST(ObjectIdAllocator, AlwaysGivesTheLowestFreeIdentifier) {
    rpc::object_id_allocator ids(5, 25);
    std::set<std::uint64_t> free;
    for (std::uint64_t id = 5; id < 25; ++id) free.insert(id);

    std::minstd_rand random(1);
    for (int step = 0; step < 5000; ++step) {
        // The mix swings, so that the allocator is by turns full, empty and in pieces.
        if (random() % 10 < (step / 250 % 2 ? 1u : 7u)) {
            ASSERT_EQ(ids.exhausted(), free.empty());
            ASSERT_EQ(ids.take_object_id(), free.empty() ? 0 : free.extract(free.begin()).value());
        } else {
            const std::uint64_t id = 2 + random() % 23;
            ids.release_object_id(id);
            free.insert(id);
        }
    }
}

TEST(Promise, RunsItsOperationOnceAndAgainOnlyAfterAThrow) {
    int runs = 0;
    std::vector<int> values;
    auto promise =
        rpc::make_promise([&] { return ++runs == 1 ? throw std::range_error("") : runs; });
    promise.then([](int) { ADD_FAILURE(); }).then([&](int value) { values.push_back(value); });

    EXPECT_THROW(promise.execute(), std::range_error);
    promise.execute();
    promise.execute();
    EXPECT_THAT(values, ElementsAre(2));
}

TEST(Promise, RejectKeepsOnlyTheText) {
    std::vector<std::string> texts;
    auto promise = rpc::promise<void>::reject(rpc::exception(rpc::errc::invalid_object));
    promise.on_error([&](const std::exception& error) {
        EXPECT_FALSE(dynamic_cast<const std::runtime_error*>(&error));
        texts.emplace_back(error.what());
    });
    promise.execute();
    promise.execute();
    EXPECT_THAT(texts, ElementsAre("invalid object invoked"));
}

TEST(Promise, OutlivesItsOwnerWhileItsOperationRuns) {
    std::shared_ptr<rpc::promise<void>> owner;
    owner = std::make_shared<rpc::promise<void>>([&](rpc::promise<void>& self) {
        const std::weak_ptr<void> watch = std::exchange(owner, nullptr);
        ASSERT_FALSE(watch.expired());
        self.run_value_handler();
    });
    bool settled = false;
    owner->then([&] { settled = true; }).execute();
    EXPECT_TRUE(settled);
}

}  // namespace
