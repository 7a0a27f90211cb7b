#pragma once

#include <cstdint>

namespace rpc {

/// What a message can be about: an implementation, a proxy or a prototype.
class object {
public:
    explicit object(std::uint64_t id) noexcept : id_(id) {}
    virtual ~object() = default;
    object(const object&) = delete;
    object& operator=(const object&) = delete;

    std::uint64_t get_id() const noexcept { return id_; }

private:
    std::uint64_t id_;
};

}  // namespace rpc
