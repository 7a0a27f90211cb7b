#pragma once

#include <cstdint>
#include <memory>

#include "rpc/base/object_id_allocator.h"
#include "rpc/base/registry.h"
#include "rpc/base/transport.h"
#include "rpc/objects/callback_table.h"

namespace rpc {

/// What an `endpoint` is apart from its class library.
class endpoint_base {
public:
    endpoint_base(const endpoint_base&) = delete;
    endpoint_base& operator=(const endpoint_base&) = delete;

    transport& get_transport() const noexcept { return transport_; }
    std::uint32_t mode_word() const noexcept { return mode_word_; }
    std::uint64_t get_id() const noexcept { return key_.id; }
    endpoint_key key() const noexcept { return key_; }
    object_key make_object_key(std::uint64_t object_id) const noexcept { return {object_id, key_}; }

    /// The identifier for a new object. None is given out twice.
    std::uint64_t take_object_id() noexcept { return object_ids_.take_object_id(); }

    callback_table& callbacks() noexcept { return callbacks_; }

    /// For whatever may outlive the endpoint. It expires when the endpoint begins to close.
    std::weak_ptr<endpoint_base> weak_reference() const noexcept { return self_; }

protected:
    using message_handler = void (*)(endpoint_base&, packet&);

    endpoint_base(role side, transport& carrier, std::uint32_t mode, message_handler on_message);

    /// Gives the endpoint's identifier back, so nothing may be left under it by then.
    ~endpoint_base();

    void expire_references() noexcept { self_.reset(); }

private:
    object_id_allocator object_ids_;
    callback_table callbacks_;
    transport& transport_;
    std::shared_ptr<endpoint_base> self_;  // Owns nothing.
    endpoint_key key_{};
    const std::uint32_t mode_word_;
};

}  // namespace rpc
