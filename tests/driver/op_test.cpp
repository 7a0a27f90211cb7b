#include <gmock/gmock.h>

#include "driver/op/op_data_handler.h"
#include "tests/support/bytes.h"

namespace {

using test::Bytes;
using test::Hex;
using test::Join;
using test::Words;

Bytes Buffer(const op::op_data_handler& handler) {
    return handler.empty() ? Bytes{} : Bytes(handler.data(), handler.data() + handler.size());
}

Bytes Decode(const Bytes& message) {
    op::op_data_handler handler;
    op::op_header header;
    handler.deserialize(header, message);
    return Buffer(handler);
}

TEST(Op, EveryFixedPayloadHasItsSize) {
    const std::pair<std::uint32_t, std::size_t> sizes[] = {
        {0x03, 4},  {0x04, 4}, {0x05, 4},   {0x06, 20}, {0x07, 8}, {0x09, 8},
        {0x0a, 4},  {0x0b, 4}, {0x0c, 12},  {0x0d, 12}, {0x0e, 8}, {0x0f, 16},
        {0x10, 16}, {0x11, 4}, {0x12, 650}, {0x13, 8}};
    for (const auto& [id, size] : sizes) {
        const Bytes payload = test::Pattern(size, id);
        const Bytes message = Join(Words({id}), payload);
        op::op_data_handler encoder;
        encoder.serialize(static_cast<op::op_id>(id), payload.data());
        EXPECT_EQ(Buffer(encoder), message) << id;
        EXPECT_EQ(Decode(Join(message, Hex("ffff"))), payload) << id;
        EXPECT_EQ(Decode(Bytes(message.begin(), message.end() - 1)), Bytes{}) << id;
    }
}

TEST(Op, DecodingKeepsWhatIsWellFormed) {
    const std::pair<Bytes, std::size_t> cases[] = {
        {Words({0x02, 4, 9}), 8},
        {Words({0x02, 3, 9}), 4},
        {Words({0xffff0014, 4, 6, 9}), 12},
        {Words({0x14, 5, 6, 9}), 8},
        {Words({0x15, 0}), 0},
        {Words({0x08, 7, 1, 1, 2, 3, 4}), 24},
        {Words({0x08, 7, 0x10000001, 1, 2, 3, 4}), 8},  // 16 times the count wraps to 16.
        {Words({0x00, 3, 1, 4, 9, 2, 0}), 24},
        {Words({0x01, 1, 1, 4, 9, 2, 0}), 16},
        {Words({0x00, 2, 1, 0xfffffffc, 9}), 12},
        {Words({0x16, 1}), 0},
    };
    for (const auto& [message, kept] : cases) {
        EXPECT_EQ(Decode(message), Join(std::span(message).subspan(4, kept)))
            << testing::PrintToString(message);
    }
}

TEST(Op, AMessageWithoutAHeaderChangesNothing) {
    op::op_data_handler handler;
    op::op_header header{op::blob_02};
    handler.deserialize(header, Hex("130000"));
    EXPECT_EQ(header.id, op::blob_02);
    EXPECT_THAT([&] { handler.size(); },
                testing::ThrowsMessage<std::length_error>("message buffer empty"));
}

TEST(Op, EncodesCountedPayloadsUnlessTheyAreEmpty) {
    const Bytes tail = Words({1, 4, 9, 2, 0});
    op::op_data_handler encoder;
    const auto encode = [&](op::op_id id, const Bytes& prefix, const void* data) {
        encoder.serialize(id, prefix.data(), data);
        return Buffer(encoder);
    };
    EXPECT_EQ(encode(op::record_list_01, Words({2}), tail.data()), Join(Words({1, 2}), tail));
    EXPECT_EQ(encode(op::record_list_00, Words({0}), nullptr), Words({0, 0}));
    EXPECT_EQ(encode(op::blob_02, Words({4}), tail.data()), Words({2, 4, 1}));
    EXPECT_EQ(encode(op::entry_list_08, Words({7, 1}), tail.data()), Words({8, 7, 1, 1, 4, 9, 2}));

    const Bytes last = Words({0x14, 8, 4, 1, 4});
    EXPECT_EQ(encode(op::auxiliary_data, Words({8, 4}), tail.data()), last);
    EXPECT_EQ(encode(op::auxiliary_data, Words({0, 4}), tail.data()), last);
    EXPECT_EQ(encode(op::auxiliary_data, Words({8, 5}), nullptr), last);
    EXPECT_EQ(encode(op::op_id{0x16}, tail, nullptr), last);

    EXPECT_EQ(encode(op::monitor_layout, Join(Words({1}), Bytes(646, 0xaa)), nullptr),
              Join(Words({0x12, 1}), Bytes(86, 0xaa), Bytes(560)));
}

}  // namespace
