#include "rpc/objects/sending.h"

namespace rpc {

void send_not_live_reply(const endpoint_base& endpoint, packet& received) {
    message_head head;
    generic_objref reference;
    // A reference that cannot be read is answered as the null reference.
    if (!read_head(make_packet_reader(received, endpoint.mode_word()), head,
                   [&](archive in, message_head&) { return read_value(in, reference); })) {
        reference = {};
    }
    reference.snap.reset();
    head.func = {};

    packet answer;
    write_reply(archive{answer, endpoint.mode_word()},
                make_error_reply(head, exception(errc::invalid_object)),
                [&](archive out, const message_head&) { write_value(out, reference); });
    endpoint.get_transport().send(std::move(answer));
}

}  // namespace rpc
