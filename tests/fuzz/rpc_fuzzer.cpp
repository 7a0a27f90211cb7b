// RPC messages to the plugin-deployment service, in both roles.
//
// The first byte chooses the target: with its top bit the flat API, else two endpoints back to
// back whose mode word is its two low bits. Each message after it is a byte of `Control` flags, a
// 16-bit length and that many bytes.

#include <algorithm>
#include <cstdlib>
#include <span>

#include "plugin_deployment/configuration.h"
#include "plugin_deployment/endpoint.h"
#include "tests/plugin_deployment/host_bytes.h"
#include "tests/rpc/connection.h"

namespace {

namespace pd = plugin_deployment;
using Span = std::span<const std::uint8_t>;
using Link = test::Connection<pd::rpc::configuration>;

enum Control : std::uint8_t {
    kToClient = 1,
    kHoldBack = 2,     // The answers wait until a later message has no such flag.
    kInsideSend = 4,   // Flat API: it arrives inside the next send.
    kCloseAround = 8,  // Flat API: that send then closes the endpoint.
};

void Require(bool condition) {
    if (!condition) std::abort();
}

void RequireWellFramed(Span message) {
    const auto packet = rpc::packet::from_received(message);
    Require(packet && packet->header_block().length == message.size());
}

template <class Deliver>
void ForEachMessage(Span input, const Deliver& deliver) {
    constexpr std::size_t kPrefixSize = 3;
    while (input.size() >= kPrefixSize) {
        const std::size_t size =
            std::min<std::size_t>(input[1] | input[2] << 8, input.size() - kPrefixSize);
        deliver(input[0], input.subspan(kPrefixSize, size));
        input = input.subspan(kPrefixSize + size);
    }
}

void FuzzApi(Span input) {
    pd::endpoint_handle handle = nullptr;
    std::function<void()> in_next_send;
    const auto deliver = [&](Span message) {
        const bool is_open = handle != nullptr;
        Require(pd::deliver_endpoint_data(handle, message) == is_open);
    };
    handle = pd::create_endpoint(
        [&](Span message) {
            RequireWellFramed(message);
            if (const auto action = std::exchange(in_next_send, nullptr)) action();
        },
        [&](std::uint64_t id, const pd::package&) {
            pd::update_permission(handle, id, pd::install_permission::granted);
            pd::update_status(handle, id, pd::install_status::finished);
        });
    for (const auto& message : test::kOpening) deliver(message);

    ForEachMessage(input, [&](std::uint8_t control, Span message) {
        if (!(control & kInsideSend)) return deliver(message);
        in_next_send = [&, control, message] {
            deliver(message);
            if (control & kCloseAround) pd::close_endpoint(std::exchange(handle, nullptr));
        };
    });
    pd::close_endpoint(handle);
}

/// Gives the proxy side its callbacks, and a waiting call of each member for replies to settle.
void Prepare(Link& link) {
    const auto engine = link.Construct<pd::engine_control>();
    const auto installer = link.Construct<pd::rpc::installer>();
    if (!engine || !installer) return;  // With mode word 0 no reference travels.

    using rpc::ignore_promise_result;
    ignore_promise_result(installer->set<"OnPermission">([](pd::install_permission value) {
        if (value == pd::install_permission::denied) throw std::runtime_error("denied");
    }));
    ignore_promise_result(
        installer->set<"OnStatus">([weak = std::weak_ptr(installer)](pd::install_status value) {
            const auto self = weak.lock();
            if (self && value == pd::install_status::failed) self->release();
        }));

    link.holds_back = true;
    ignore_promise_result(link.client->construct<pd::engine_control>());
    ignore_promise_result(link.client->construct<pd::rpc::installer>());
    ignore_promise_result(engine->get<"version">());
    ignore_promise_result(engine->get<"feature_flags">());
    ignore_promise_result(engine->get<"version_info">());
    ignore_promise_result(engine->get<"osinfo">());
    ignore_promise_result(engine->get<"endpoint_id">());
    ignore_promise_result(engine->call<"set_client_info">("a", "b"));
    ignore_promise_result(engine->call<"hardware_info">());
    ignore_promise_result(installer->get<"OnStatus">());
    installer->prompt_and_install(pd::package{});
    link.Drop();
}

void FuzzBothRoles(std::uint32_t mode_word, Span input) {
    pd::endpoint owner(
        true, nullptr,
        [&](std::uint64_t id, const pd::package&) {
            const auto installer = owner.find_installer(id);
            installer->notify_permission(pd::install_permission::granted);
            installer->notify_status(pd::install_status::finished);
        },
        [next = std::uint64_t{0}]() mutable { return next++; });
    Link link(owner, mode_word);
    Prepare(link);

    ForEachMessage(input, [&](std::uint8_t control, Span message) {
        link.holds_back = control & kHoldBack;
        if (control & kToClient) {
            link.ToClient(message);
        } else {
            link.ToServer(message);
        }
        if (!link.holds_back) link.Flush();
    });
    for (const auto& message : link.from_client) RequireWellFramed(message);
    for (const auto& message : link.from_server) RequireWellFramed(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Span messages(data + 1, size - 1);
    if (data[0] & 0x80) {
        FuzzApi(messages);
    } else {
        FuzzBothRoles(data[0] & 3, messages);
    }
    return 0;
}
