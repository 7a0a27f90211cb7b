#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "driver/op/payloads.h"

namespace op {

using bytes = std::span<const std::uint8_t>;

/// The record at the start of `data`, if all of it is there.
template <class Record>
std::optional<Record> read_record(bytes data) noexcept {
    if (data.size() < sizeof(Record)) return std::nullopt;
    Record record;
    std::memcpy(&record, data.data(), sizeof record);
    return record;
}

/// Encodes or decodes one message into a buffer of its own. Neither throws: a failure is traced,
/// and shows as a buffer that lacks some or all of the payload.
class op_data_handler {
public:
    /// Sets the header's id, unless the message is too short to have one.
    static bool deserialize_cmd_hdr(op_header& header, bytes message) noexcept;

    /// Leaves as much of the payload in the buffer as is well formed.
    void deserialize(op_header& header, bytes message) noexcept;

    /// Leaves the whole message in the buffer. `payload` is the op's fixed part and `tail` the
    /// data, entries or records that it counts. An unknown op, or a fixed part that counts no data
    /// or entries, leaves the buffer as it was.
    void serialize(op_id id, const void* payload, const void* tail = nullptr) noexcept;

    bool empty() const noexcept { return buffer_.empty(); }

    /// These three throw `std::length_error` when the buffer is empty.
    bytes view() const;
    const std::uint8_t* data() const { return view().data(); }
    std::size_t size() const { return view().size(); }

private:
    void deserialize_imp(op_id id, bytes payload);
    void serialize_imp(op_id id, const std::uint8_t* payload, const std::uint8_t* tail);

    std::vector<std::uint8_t> buffer_;
};

}  // namespace op
