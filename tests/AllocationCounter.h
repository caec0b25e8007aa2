#pragma once

#include <cstddef>

// Counts heap allocations made on the calling thread while a ScopedAllocationCount is alive.
// operator new is always counted; malloc and friends too unless AddressSanitizer owns them.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    std::size_t count() const;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;
};
