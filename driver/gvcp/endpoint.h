#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "driver/gvcp/incoming_packet.h"
#include "driver/gvcp/packet.h"
#include "driver/gvcp/port.h"
#include "driver/gvcp/response_slot.h"

namespace gvcp {

enum class endpoint_state { idle, hello_received, hello_response_received, open };

/// The answering side of the protocol. Any thread may send or receive.
///
/// A `Handler` is a cheap, copyable value that stands for one context. It is constructed from
/// (`Handler::context_pointer`, context id) and offers `create_context(type)`,
/// `destroy_context()`, `context_data(bytes)` and `status_notification(status)`, each giving a
/// status. Handlers run without the endpoint's lock, so they may send, or wait for a thread that
/// does.
template <class Handler>
class endpoint {
public:
    using context_pointer = typename Handler::context_pointer;

    endpoint(std::size_t chunk_size, context_pointer handler_context, port* carrier,
             const type_set& offered)
        : chunk_size_(checked_chunk_size(chunk_size)),
          handler_context_(handler_context),
          port_(carrier),
          offered_(offered),
          negotiated_(offered),
          incoming_(chunk_size_) {
        port_->on_receive = [this](bytes chunk) { receive(chunk); };
    }

    /// Throws only what sending the response, or a completion handler, throws.
    void receive(bytes chunk) {
        std::unique_lock lock(mutex_);
        if (!incoming_.append(chunk)) return;
        incoming_packet message = std::exchange(incoming_, incoming_packet(chunk_size_));
        if (message.header().what() > command::status) return;

        if (message.header().is_response()) {
            handle_response(message, lock);
        } else {
            handle_request(message, lock);
        }
        incoming_.recycle(message);
    }

    void send_context_data(std::uint32_t id, bytes data) {
        const auto length = static_cast<std::uint32_t>(data.size());
        packet message(chunk_size_, message_header::request(id, command::context_data),
                       sizeof length + data.size());
        message.write(length);
        message.write_bytes(data);

        const std::scoped_lock lock(mutex_);
        require(endpoint_state::open);
        send(message);
    }

    std::shared_ptr<response_slot> send_status(std::uint32_t id, status value) {
        const packet message = status_packet(message_header::request(id, command::status), value);
        auto slot = std::make_shared<response_slot>();

        const std::scoped_lock lock(mutex_);
        require(endpoint_state::open);
        slot = pending_.try_emplace({state_, id}, slot).first->second;
        send(message);
        return slot;
    }

private:
    using held_lock = std::unique_lock<std::mutex>;

    /// A context's handler, and which of the creates since the start registered it.
    struct registration {
        Handler handler;
        std::uint64_t serial;
    };

    void send(const packet& message) { port_->send(message.chunks()); }

    packet status_packet(const message_header& header, status value) const {
        packet message(chunk_size_, header, sizeof(std::uint32_t));
        message.write(static_cast<std::uint32_t>(value));
        return message;
    }

    packet hello_response(const message_header& request) const {
        const auto count = static_cast<std::uint16_t>(std::ranges::count(negotiated_, true));
        packet message = status_packet(request.response(count), status::success);
        for (std::uint32_t type = 0; type < negotiated_.size(); ++type) {
            if (negotiated_[type]) message.write(type_record{.context_type = type});
        }
        return message;
    }

    void require(endpoint_state expected) const {
        if (state_ != expected) throw exception(status::invalid_state);
    }

    void reset() noexcept {
        state_ = endpoint_state::idle;
        negotiated_ = offered_;
    }

    template <class Call>
    static status unlocked(held_lock& lock, Call&& call) {
        lock.unlock();
        const status result = guarded(call);
        lock.lock();
        return result;
    }

    void handle_request(incoming_packet& message, held_lock& lock) {
        const message_header& header = message.header();
        status result = message.damage();
        if (!failed(result)) result = guarded([&] { return carry_out(message, lock); });

        if (failed(result) && state_ != endpoint_state::open) reset();
        const bool greeted = header.what() == command::hello && !failed(result);
        send(greeted ? hello_response(header) : status_packet(header.response(), result));
    }

    status carry_out(incoming_packet& message, held_lock& lock) {
        switch (message.header().what()) {
        case command::hello:
            reset();
            state_ = endpoint_state::hello_received;
            return status::success;
        case command::confirm:
            negotiate(message, endpoint_state::open);
            return status::success;
        case command::create_context:
            return create_context(message, lock);
        case command::destroy_context:
            return destroy_context(message, lock);
        case command::context_data:
            return context_data(message, lock);
        case command::status:
            return status_notification(message, lock);
        }
        return status::generic_error;
    }

    /// Keeps the types that the message names too. A faulty record changes nothing.
    void negotiate(incoming_packet& message, endpoint_state next) {
        require(endpoint_state::hello_received);
        type_set agreed{};
        for (std::uint16_t i = 0; i < message.header().record_count; ++i) {
            const auto head = message.read<record_head>();
            if (head.length < sizeof head) throw exception(status::incorrect_length);
            if (head.tag != record_head::context_type_tag) {
                message.skip(head.length - sizeof head);
                continue;
            }
            if (head.length > sizeof(type_record)) throw exception(status::incorrect_length);
            const auto type = message.read<std::uint32_t>();
            if (type < agreed.size()) agreed[type] = negotiated_[type];
        }
        negotiated_ = agreed;
        state_ = next;
    }

    static exception context_error(status value, std::uint32_t id) {
        return exception(value, static_cast<std::int32_t>(id));
    }

    /// A copy, which stays good while the lock is released.
    Handler handler_for(const incoming_packet& message) const {
        return registration_for(message).handler;
    }

    registration registration_for(const incoming_packet& message) const {
        require(endpoint_state::open);
        const std::uint32_t id = message.header().context_id;
        const auto found = contexts_.find(id);
        if (found == contexts_.end()) throw context_error(status::invalid_context, id);
        return found->second;
    }

    /// Unless a later create registered the id again while the lock was released.
    void unregister(std::uint32_t id, std::uint64_t serial) {
        const auto found = contexts_.find(id);
        if (found != contexts_.end() && found->second.serial == serial) contexts_.erase(found);
    }

    status create_context(incoming_packet& message, held_lock& lock) {
        require(endpoint_state::open);
        const std::uint32_t id = message.header().context_id;
        const auto type = message.read<std::uint16_t>();
        if (type >= negotiated_.size()) throw exception(status::incorrect_length);
        if (type == reserved_context_type) throw exception(status::unsupported_type);
        if (!negotiated_[type]) throw context_error(status::unsupported_type, id);

        Handler handler(handler_context_, id);
        const std::uint64_t serial = ++registrations_;
        if (!contexts_.try_emplace(id, registration{handler, serial}).second) {
            throw context_error(status::generic_error, id);
        }
        const status result = unlocked(lock, [&] { return handler.create_context(type); });
        // A destroy may have let a later create register the id meanwhile.
        if (failed(result)) unregister(id, serial);
        return result;
    }

    status destroy_context(const incoming_packet& message, held_lock& lock) {
        const registration found = registration_for(message);
        const std::uint32_t id = message.header().context_id;
        if (id == UINT32_MAX) throw context_error(status::invalid_context, id);
        const status result = unlocked(lock, [&] { return found.handler.destroy_context(); });
        // The create that this destroy overtook may have failed meanwhile, and a later create
        // registered the id again.
        unregister(id, found.serial);
        return result;
    }

    status context_data(incoming_packet& message, held_lock& lock) {
        Handler handler = handler_for(message);
        const auto length = message.read<std::uint32_t>();
        if (length == 0) throw exception(status::incorrect_length);
        const bytes data = message.read_received(length);
        return unlocked(lock, [&] { return handler.context_data(data); });
    }

    status status_notification(incoming_packet& message, held_lock& lock) {
        Handler handler = handler_for(message);
        const status value = read_status(message);
        return unlocked(lock, [&] { return handler.status_notification(value); });
    }

    static status read_status(incoming_packet& message) {
        return static_cast<status>(message.read<std::uint32_t>() & UINT8_MAX);
    }

    void handle_response(incoming_packet& message, held_lock& lock) {
        const std::pair key(state_, message.header().context_id);
        status result = message.damage();
        if (!failed(result)) result = guarded([&] { return follow_response(message); });

        const auto slot = pending_.find(key);
        if (slot == pending_.end()) return;
        if (const auto handler = slot->second->complete(result)) {
            pending_.erase(slot);
            lock.unlock();
            handler(result);
            lock.lock();
        }
    }

    status follow_response(incoming_packet& message) {
        const status result = read_status(message);
        if (failed(result)) return result;
        if (message.header().what() == command::hello) {
            negotiate(message, endpoint_state::hello_response_received);
        } else if (message.header().what() == command::confirm) {
            require(endpoint_state::hello_response_received);
            state_ = endpoint_state::open;
        }
        return result;
    }

    const std::size_t chunk_size_;
    const context_pointer handler_context_;
    port* const port_;
    const type_set offered_;

    std::mutex mutex_;  ///< Guards what follows, and keeps the messages in the order of the states.
    endpoint_state state_ = endpoint_state::idle;
    type_set negotiated_;
    incoming_packet incoming_;
    std::unordered_map<std::uint32_t, registration> contexts_;
    std::uint64_t registrations_ = 0;
    std::map<std::pair<endpoint_state, std::uint32_t>, std::shared_ptr<response_slot>> pending_;
};

}  // namespace gvcp
