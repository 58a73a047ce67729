/*
 * Replaces the global operator new and delete so that tests can count allocations and make them
 * fail. The throwing forms go through AllocateOrThrow, which turns a null from Allocate into
 * std::bad_alloc; the nothrow forms hand that null to the caller. The two atomics are shared by
 * all threads, and the deletes touch neither, so freeing memory doesn't lower the count.
 */
#include <atomic>
#include <cstdlib>
#include <new>

#include "support/AllocationCounter.hpp"

namespace {

std::atomic<std::size_t> allocations{0};
// A depth, not a flag: with two FailingAllocations alive it is 2, and destroying one leaves 1, so
// allocations go on failing until the last is gone.
std::atomic<int> failing{0};

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
    // Counted before the failure check, so a refused request counts too. Relaxed order is enough
    // for a tally that publishes no other data.
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed) > 0) {
        return nullptr;
    }
    // malloc(0) may return null, which AllocateOrThrow would take for a failure and throw.
    if (size == 0) {
        size = 1;
    }
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* const memory = Allocate(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

namespace Kelo::Test {

std::size_t AllocationCount() noexcept { return allocations.load(std::memory_order_relaxed); }

FailingAllocations::FailingAllocations() noexcept { failing.fetch_add(1); }
FailingAllocations::~FailingAllocations() { failing.fetch_sub(1); }

} // namespace Kelo::Test

constexpr std::size_t defaultAlignment = alignof(std::max_align_t);

void* operator new(std::size_t size) { return AllocateOrThrow(size, defaultAlignment); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, defaultAlignment); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    return Allocate(size, defaultAlignment);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    return Allocate(size, defaultAlignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}

// Memory from malloc and from posix_memalign is released by the same free, so these forms can
// ignore size and alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
