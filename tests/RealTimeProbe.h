#pragma once

#include <cstddef>
#include <cstdint>

// Counts what the calling thread does while a ScopedRealTimeProbe is alive: heap allocations
// (malloc, calloc, realloc and operator new; under AddressSanitizer all of them through its
// allocator hooks), write() calls, and mutex locks, with the locks that had to wait for another
// thread and the longest such wait.
class ScopedRealTimeProbe
{
public:
    struct Counts
    {
        std::size_t allocations = 0;
        std::size_t writes = 0;
        std::size_t locks = 0;
        std::size_t contendedLocks = 0;
        std::int64_t longestWaitNanoseconds = 0;
    };

    ScopedRealTimeProbe();
    ~ScopedRealTimeProbe();
    Counts counts() const;

    ScopedRealTimeProbe (const ScopedRealTimeProbe&) = delete;
    ScopedRealTimeProbe& operator= (const ScopedRealTimeProbe&) = delete;
};
