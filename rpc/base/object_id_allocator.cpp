#include "rpc/base/object_id_allocator.h"

namespace rpc {

std::uint64_t object_id_allocator::take_object_id() noexcept {
    if (gaps_.empty()) return next_ == end_ ? 0 : next_++;
    const auto first = gaps_.begin();
    const std::uint64_t id = first->second++;
    if (first->second == first->first) gaps_.erase(first);
    return id;
}

void object_id_allocator::release_object_id(std::uint64_t id) {
    const auto above = gaps_.upper_bound(id);
    const bool has_above = above != gaps_.end();
    if (id >= next_ || (has_above && above->second <= id)) return;

    const auto below = gaps_.find(id);
    const bool joins_below = below != gaps_.end();
    const std::uint64_t low = joins_below ? below->second : id;
    if (id + 1 == next_) {
        next_ = low;
    } else if (has_above && above->second == id + 1) {
        above->second = low;
    } else {
        gaps_.emplace(id + 1, low);
    }
    if (joins_below) gaps_.erase(below);
}

}  // namespace rpc
