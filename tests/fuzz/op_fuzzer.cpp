// The input is one message from an engine.

#include <algorithm>
#include <cstdlib>

#include "driver/op/op_data_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const op::bytes message(data, size);
    op::op_header header;
    op::op_data_handler decoder;
    decoder.deserialize(header, message);
    if (decoder.empty()) return 0;

    // What is kept is always the start of the payload.
    const op::bytes payload = message.subspan(sizeof header);
    if (!std::ranges::equal(decoder.view(), payload.first(decoder.size()))) std::abort();

    // Whole auxiliary data, which the driver both reads and writes, is encoded as it came.
    if (header.id != op::auxiliary_data) return 0;
    const auto prefix = op::read_record<op::auxiliary_prefix>(decoder.view()).value();
    const op::bytes tail = decoder.view().subspan(sizeof prefix);
    if (tail.empty()) return 0;
    op::op_data_handler encoder;
    encoder.serialize(header.id, &prefix, tail.data());
    if (!std::ranges::equal(encoder.view().subspan(sizeof header), payload)) std::abort();
    return 0;
}
