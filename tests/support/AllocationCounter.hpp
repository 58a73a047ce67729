#pragma once

// A counting replacement of the global operator new for test executables that link the
// kelo_test_allocations library. Counts every allocation of the program made through operator
// new (all forms, nothrow included) on any thread, and can make allocations fail.

#include <cstddef>

namespace Kelo::Test {

// Allocations made through operator new since the program started.
std::size_t AllocationCount() noexcept;

// Counts the allocations made between its construction and `count()`.
class AllocationScope {
public:
    AllocationScope() noexcept : start_(AllocationCount()) {}
    std::size_t count() const noexcept { return AllocationCount() - start_; }

private:
    std::size_t start_;
};

// While alive, every allocation through operator new fails: the throwing forms throw
// std::bad_alloc, the nothrow forms return null. Failed attempts are counted too.
class FailingAllocations {
public:
    FailingAllocations() noexcept;
    ~FailingAllocations();
    FailingAllocations(FailingAllocations const&) = delete;
    FailingAllocations& operator=(FailingAllocations const&) = delete;
};

} // namespace Kelo::Test
