#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "rpc/objects/endpoint.h"
#include "tests/support/bytes.h"

namespace test {

/// A proxy side and an implementation side, back to back.
template <class Configuration>
class Connection {
public:
    using Client = rpc::endpoint<Configuration, rpc::role::proxy>;
    using Server = rpc::endpoint<Configuration, rpc::role::implementation>;

    explicit Connection(typename Configuration::owner_type& owner, std::uint32_t mode_word = 1) {
        client.emplace(owner, client_transport_, mode_word);
        server.emplace(owner, server_transport_, mode_word);
    }

    void ToClient(std::span<const std::uint8_t> bytes) { client_transport_.deliver(bytes); }
    void ToServer(std::span<const std::uint8_t> bytes) { server_transport_.deliver(bytes); }

    /// Delivers what was held back, and whatever that leads to.
    void Flush() {
        while (!held_.empty()) {
            const auto [receiver, bytes] = std::move(held_.front());
            held_.pop_front();
            receiver->deliver(bytes);
        }
    }

    /// Loses what was held back.
    void Drop() { held_.clear(); }

    /// Constructs a remote object. Empty when that fails.
    template <class Class, class... Args>
    auto Construct(Args&&... arguments) {
        using Proxy = std::weak_ptr<typename Client::template proxy_type<Class>>;
        const auto made = std::make_shared<Proxy>();
        client->template construct<Class>(std::forward<Args>(arguments)...)
            .then([made](Proxy proxy) { *made = std::move(proxy); })
            .on_error([](const std::exception&) {})
            .execute();
        Flush();
        return made->lock();
    }

    bool holds_back = false;  ///< Otherwise a message arrives inside its send.
    bool asks_for_snapshots = false;
    bool fails_next_server_send = false;  ///< It throws, and nothing goes.
    std::vector<Bytes> from_client;
    std::vector<Bytes> from_server;

private:
    void Carry(const rpc::packet& message, std::vector<Bytes>& record, rpc::transport& receiver) {
        const Bytes bytes(message.bytes().begin(), message.bytes().end());
        record.push_back(bytes);
        if (holds_back) {
            held_.emplace_back(&receiver, bytes);
        } else {
            receiver.deliver(bytes);
        }
    }

    rpc::transport client_transport_{[this](rpc::packet message) {
        rpc::header hdr = message.header_block();
        if (asks_for_snapshots) hdr.ids.member_word |= rpc::header::snapshot_flag;
        message.set_header_block(hdr);
        Carry(message, from_client, server_transport_);
    }};
    rpc::transport server_transport_{[this](const rpc::packet& message) {
        if (std::exchange(fails_next_server_send, false)) throw std::runtime_error("carrier down");
        Carry(message, from_server, client_transport_);
    }};
    std::deque<std::pair<rpc::transport*, Bytes>> held_;

public:
    // Last, so that they close before their transports go.
    std::optional<Client> client;
    std::optional<Server> server;
};

}  // namespace test
