#pragma once

#include <cstddef>

/// What the calling process holds, for tests that look for leaks.
namespace test {

std::size_t CountHandles();
std::size_t CountThreads();

/// The allocated blocks of the C runtime's heap, which every module of the tests shares.
std::size_t CountHeapBlocks();

/// The bytes in those blocks.
std::size_t CountHeapBytes();

}  // namespace test
