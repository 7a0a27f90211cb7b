#pragma once

#include <cstdint>
#include <limits>
#include <map>

namespace rpc {

/// Hands out the lowest free identifier of [low, high). It holds memory only for the gaps between
/// the identifiers in use.
class object_id_allocator {
public:
    explicit object_id_allocator(std::uint64_t low = 1,
                                 std::uint64_t high = std::numeric_limits<std::uint64_t>::max() - 1)
        : next_(low), end_(high) {}

    bool exhausted() const noexcept { return gaps_.empty() && next_ == end_; }

    /// 0 when the allocator is exhausted.
    std::uint64_t take_object_id() noexcept;

    /// An identifier that is free already stays so.
    void release_object_id(std::uint64_t id);

private:
    // Free ranges below next_, as high -> low: taking from one then leaves its key alone.
    std::map<std::uint64_t, std::uint64_t> gaps_;
    std::uint64_t next_;
    std::uint64_t end_;
};

}  // namespace rpc
