#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

/// What the calling process holds, for tests that look for leaks.
namespace test {

std::size_t CountHandles();

/// The handles but for the unnamed auto-reset events. The threads library gives a lock such an
/// event the first time that two threads meet at it, and keeps it as long as the lock, so a lock
/// that lives on takes one whenever it is first met, whatever the test did.
std::size_t CountHandlesButLockEvents();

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
