#pragma once

#include <cstddef>

namespace test {

/// While it lives, the n-th `operator new` from now (counted from 0) throws `std::bad_alloc`.
/// Linking this replaces the program's `operator new` and `operator delete`.
class FailingAllocator {
public:
    explicit FailingAllocator(std::size_t n);
    ~FailingAllocator();
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    /// Whether the n-th allocation was reached.
    bool Fired() const;

    /// The number of blocks that the whole program has allocated and not yet freed.
    static std::size_t LiveBlocks();
};

}  // namespace test
