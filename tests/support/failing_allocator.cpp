#include "tests/support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::ptrdiff_t kNever = -1;

std::atomic<std::ptrdiff_t> g_allocations_before_failure{kNever};
std::atomic<std::size_t> g_live_blocks{0};

void* Allocate(std::size_t size) noexcept {
    if (g_allocations_before_failure != kNever && g_allocations_before_failure-- == 0) {
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block) ++g_live_blocks;
    return block;
}

}  // namespace

namespace test {

FailingAllocator::FailingAllocator(std::size_t n) {
    g_allocations_before_failure = static_cast<std::ptrdiff_t>(n);
}

FailingAllocator::~FailingAllocator() {
    g_allocations_before_failure = kNever;
}

bool FailingAllocator::Fired() const {
    return g_allocations_before_failure == kNever;
}

std::size_t FailingAllocator::LiveBlocks() {
    return g_live_blocks;
}

}  // namespace test

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* block) noexcept {
    if (block) --g_live_blocks;
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

void operator delete[](void* block) noexcept {
    operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}
