#pragma once

#include <windows.h>

#include <malloc.h>

#include <cstddef>

namespace standin {

/// The bytes from `address` to the end of the block of the C heap that holds it, if that block is
/// in use: memory that was freed may still read as it did, and this tells it apart. The stand-in
/// libraries use it to see whether what the driver gave them is still there.
inline std::size_t BytesInUseFrom(const void* address) {
    const auto heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    const auto* const first = static_cast<const std::byte*>(address);
    PROCESS_HEAP_ENTRY entry{};
    std::size_t size = 0;
    HeapLock(heap);
    while (size == 0 && HeapWalk(heap, &entry)) {
        const auto* const block = static_cast<const std::byte*>(entry.lpData);
        const bool holds = first >= block && first < block + entry.cbData;
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && holds) {
            size = block + entry.cbData - first;
        }
    }
    HeapUnlock(heap);
    return size;
}

}  // namespace standin
