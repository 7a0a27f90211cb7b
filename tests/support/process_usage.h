#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

/// What the calling process holds, for tests that look for leaks.
namespace test {

std::size_t CountHandles();
std::size_t CountThreads();

/// The values of the handles that a process started with inheritance would inherit, in order.
std::vector<std::uint32_t> InheritableHandles();

/// The identifiers of the threads that run now.
std::set<std::uint32_t> ThreadIds();

/// The allocated blocks of the C runtime's heap, which every module of the tests shares.
std::size_t CountHeapBlocks();

/// The bytes in those blocks.
std::size_t CountHeapBytes();

}  // namespace test
