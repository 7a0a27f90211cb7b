#include "tests/support/process_usage.h"

#include <windows.h>

#include <malloc.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <stdexcept>
#include <vector>

#include "driver/win32/handle.h"

namespace test {

namespace {

/// The handles of this process, as the system lists them.
std::vector<SYSTEM_HANDLE_ENTRY> OwnHandles() {
    std::vector<std::byte> buffer(1 << 20);
    if (NtQuerySystemInformation(SystemHandleInformation, buffer.data(), buffer.size(), nullptr)) {
        throw std::runtime_error("the system's handles cannot be listed");
    }
    const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    std::vector<SYSTEM_HANDLE_ENTRY> own;
    std::ranges::copy_if(
        std::span(&table->Handle[0], table->Count), std::back_inserter(own),
        [](const SYSTEM_HANDLE_ENTRY& entry) { return entry.OwnerPid == GetCurrentProcessId(); });
    return own;
}

}  // namespace

// Wine's GetProcessHandleCount always answers 0.
std::size_t CountHandles() {
    return OwnHandles().size();
}

namespace {

/// What NtQueryEvent gives for its first class of information.
struct EventBasicInformation {
    ULONG type;  ///< 0 for a manual-reset event, 1 for an auto-reset one.
    LONG state;
};

extern "C" NTSTATUS NTAPI NtQueryEvent(HANDLE event, ULONG information_class, PVOID information,
                                       ULONG length, PULONG returned);

/// Any object but an event refuses the query of an event's information.
bool IsUnnamedAutoResetEvent(HANDLE handle) {
    EventBasicInformation basic{};
    if (NtQueryEvent(handle, 0, &basic, sizeof basic, nullptr) != 0 || basic.type != 1) {
        return false;
    }
    alignas(UNICODE_STRING) std::byte name[1024]{};
    ULONG length = 0;
    return NtQueryObject(handle, ObjectNameInformation, name, sizeof name, &length) == 0 &&
           reinterpret_cast<const UNICODE_STRING*>(name)->Length == 0;
}

}  // namespace

std::size_t CountHandlesButLockEvents() {
    return std::ranges::count_if(OwnHandles(), [](const SYSTEM_HANDLE_ENTRY& entry) {
        const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(entry.HandleValue));
        return !IsUnnamedAutoResetEvent(handle);
    });
}

// The system lists every handle, where probing handle values one by one would stop at a guess.
std::vector<std::uint32_t> InheritableHandles() {
    std::vector<std::uint32_t> inheritable;
    for (const SYSTEM_HANDLE_ENTRY& entry : OwnHandles()) {
        if ((entry.HandleFlags & OBJ_INHERIT) != 0) inheritable.push_back(entry.HandleValue);
    }
    std::ranges::sort(inheritable);
    return inheritable;
}

std::size_t CountThreads() {
    return ThreadIds().size();
}

std::set<std::uint32_t> ThreadIds() {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::set<std::uint32_t> threads;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
    }
    return threads;
}

namespace {

/// Sums `measure` over the allocated blocks of the C runtime's heap.
template <class Measure>
std::size_t SumOverHeapBlocks(Measure measure) {
    const auto heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    PROCESS_HEAP_ENTRY entry{};
    std::size_t sum = 0;
    HeapLock(heap);
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) sum += measure(entry);
    }
    HeapUnlock(heap);
    return sum;
}

}  // namespace

std::size_t CountHeapBlocks() {
    return SumOverHeapBlocks([](const PROCESS_HEAP_ENTRY&) { return 1; });
}

std::size_t CountHeapBytes() {
    return SumOverHeapBlocks([](const PROCESS_HEAP_ENTRY& entry) { return entry.cbData; });
}

}  // namespace test
