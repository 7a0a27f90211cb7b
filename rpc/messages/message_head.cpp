#include "rpc/messages/message_head.h"

namespace rpc {
namespace {

bool objref_comes_first(std::uint32_t mode_word) {
    return mode_word == 1;
}

/// The one statement of the order of the fields, for writers and readers alike.
template <class Head, class ObjrefStep, class FieldStep>
bool message_field_visitor(Head& head, std::uint32_t mode_word, const ObjrefStep& objref_step,
                           const FieldStep& field_step) {
    const bool objref_first = objref_comes_first(mode_word);
    if (objref_first && !objref_step()) return false;
    if (head.hdr.is_callback() && !field_step(head.func)) return false;
    if (head.hdr.is_reply() && !field_step(head.status)) return false;
    return objref_first || objref_step();
}

bool skip_leading_objref(archive in) {
    generic_objref reference;
    return !objref_comes_first(in.mode_word) || read_value(in, reference);
}

}  // namespace

void write_head(archive out, const message_head& head, const objref_writer& write_objref_field) {
    out.bytes.set_header_block(head.hdr);
    message_field_visitor(
        head, out.mode_word,
        [&] {
            write_objref_field(out, head);
            return true;
        },
        [&](const auto& field) {
            write_value(out, field);
            return true;
        });
}

bool read_head(archive in, message_head& head, const objref_reader& read_objref_field) {
    head.hdr = in.bytes.header_block();
    return message_field_visitor(
        head, in.mode_word, [&] { return read_objref_field(in, head); },
        [&](auto& field) { return read_value(in, field); });
}

std::optional<header> read_routing_header(archive in) {
    if (!skip_leading_objref(in)) return std::nullopt;
    return in.bytes.header_block();
}

std::optional<id_ref> read_callback_head(archive in) {
    id_ref func;
    if (!skip_leading_objref(in) || !read_value(in, func)) return std::nullopt;
    return func;
}

}  // namespace rpc
