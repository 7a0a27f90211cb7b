#include "driver/op/op_data_handler.h"

#include <algorithm>
#include <stdexcept>

#include "driver/logging/contain.h"

namespace op {
namespace {

/// A payload is a fixed part, and for some ops a tail of as many elements as a word in it counts.
struct shape {
    enum class tail_kind { none, elements, records };

    std::size_t fixed_size;
    tail_kind tail = tail_kind::none;
    std::size_t count_offset = 0;
    std::size_t element_size = 0;

    std::uint32_t count(const std::uint8_t* payload) const {
        return *read_record<std::uint32_t>({payload + count_offset, sizeof(std::uint32_t)});
    }
};

struct record_head {
    std::uint32_t tag;
    std::uint32_t length;
};

constexpr shape record_list{4, shape::tail_kind::records};
constexpr shape blob{4, shape::tail_kind::elements, 0, 1};
constexpr shape entry_list{8, shape::tail_kind::elements, 4, 16};
constexpr shape auxiliary{sizeof(auxiliary_prefix), shape::tail_kind::elements, 0, 1};

constexpr auto shapes = [] {
    std::array<shape, seamless_event + 1> table{};
    table[record_list_00] = table[record_list_01] = record_list;
    table[blob_02] = blob;
    table[entry_list_08] = entry_list;
    table[auxiliary_data] = table[seamless_event] = auxiliary;
    for (const op_id id : {fixed4_03, fixed4_04, fixed4_05, fixed4_0a, fixed4_0b}) table[id] = {4};
    for (const op_id id : {fixed8_07, fixed8_09, fixed8_0e}) table[id] = {8};
    table[fixed12_0c] = table[fixed12_0d] = {12};
    table[fixed20_06] = {20};
    table[window_scale] = {sizeof(window_scale_payload)};
    table[window_position] = {sizeof(window_position_payload)};
    table[seamless_mode] = {sizeof(seamless_mode_payload)};
    table[monitor_layout] = {sizeof(WLAYMonitorLayout)};
    table[viewport_mapping] = {sizeof(viewport_mapping_payload)};
    return table;
}();

/// How much of `tail` belongs to `count` records. The head of a record that is cut short counts.
std::size_t received_records_size(std::uint32_t count, bytes tail) {
    std::size_t size = 0;
    for (; count > 0; --count) {
        const auto head = read_record<record_head>(tail.subspan(size));
        if (!head) break;
        size += sizeof *head;
        if (head->length > tail.size() - size) break;
        size += head->length;
    }
    return size;
}

std::size_t own_records_size(std::uint32_t count, const std::uint8_t* tail) {
    std::size_t size = 0;
    for (; count > 0; --count) {
        size += sizeof(record_head) +
                read_record<record_head>({tail + size, sizeof(record_head)})->length;
    }
    return size;
}

std::size_t well_formed_size(const shape& form, bytes payload) {
    if (payload.size() < form.fixed_size) return 0;
    const bytes tail = payload.subspan(form.fixed_size);
    const std::uint32_t count = form.count(payload.data());
    if (form.tail == shape::tail_kind::records) {
        return form.fixed_size + received_records_size(count, tail);
    }
    return std::uint64_t{count} * form.element_size == tail.size() ? payload.size()
                                                                   : form.fixed_size;
}

}  // namespace

bool op_data_handler::deserialize_cmd_hdr(op_header& header, bytes message) noexcept {
    const auto received = read_record<op_header>(message);
    if (received) header.id = received->id;
    return received.has_value();
}

void op_data_handler::deserialize(op_header& header, bytes message) noexcept {
    if (!deserialize_cmd_hdr(header, message)) return;
    buffer_.clear();
    if (header.id >= shapes.size()) return;
    deserialize_imp(header.id, message.subspan(sizeof header));
}

void op_data_handler::deserialize_imp(op_id id, bytes payload) {
    const bytes accepted = payload.first(well_formed_size(shapes[id], payload));
    if (accepted.empty() || accepted.size() != payload.size()) {
        LUMORA_TRACE_ERROR("op %#x: took %zu of %zu bytes", id, accepted.size(), payload.size());
    }
    Contain([&] { buffer_.assign(accepted.begin(), accepted.end()); });
}

void op_data_handler::serialize(op_id id, const void* payload, const void* tail) noexcept {
    if (id >= shapes.size()) return;
    serialize_imp(id, static_cast<const std::uint8_t*>(payload),
                  static_cast<const std::uint8_t*>(tail));
}

void op_data_handler::serialize_imp(op_id id, const std::uint8_t* payload,
                                    const std::uint8_t* tail) {
    const shape& form = shapes[id];
    const std::uint32_t count = form.tail == shape::tail_kind::none ? 0 : form.count(payload);
    if (count == 0 ? form.tail == shape::tail_kind::elements : !tail) return;

    const std::uint64_t tail_size = form.tail == shape::tail_kind::records
                                        ? own_records_size(count, tail)
                                        : std::uint64_t{count} * form.element_size;
    const op_header header{id};
    const std::uint64_t size = sizeof header + form.fixed_size + tail_size;
    buffer_.clear();
    if (size > buffer_.max_size()) return LUMORA_TRACE_ERROR("op %#x is too long", id);
    if (!Contain([&] { buffer_.resize(static_cast<std::size_t>(size)); })) return;

    std::size_t copied = form.fixed_size;
    if (id == monitor_layout) {  // The entries that are not in use travel as zeros.
        const auto monitors = std::min(form.count(payload), WLAYMonitorLayout::kMaxMonitors);
        copied = offsetof(WLAYMonitorLayout, monitors) + monitors * sizeof(WLAYMonitor);
    }
    std::memcpy(buffer_.data(), &header, sizeof header);
    std::copy_n(payload, copied, buffer_.data() + sizeof header);
    std::copy_n(tail, tail_size, buffer_.data() + sizeof header + form.fixed_size);
}

bytes op_data_handler::view() const {
    if (buffer_.empty()) throw std::length_error("message buffer empty");
    return buffer_;
}

}  // namespace op
