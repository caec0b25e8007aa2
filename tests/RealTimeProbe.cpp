/*
 * Stands in for the process's write and pthread_mutex_lock and, outside AddressSanitizer builds,
 * for its allocation functions, and counts the calls a thread makes while it holds a probe. Each
 * replacement looks at a thread-local flag, adds to thread-local counters if it is set, and passes
 * the work on to the C library by a route that does not lead back to itself. Threads without a
 * probe take the same paths uncounted. The counters restart with each probe and are read on the
 * probing thread, so probes on one thread must follow one another, not nest.
 */
#include "RealTimeProbe.h"

#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GNARLBOX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GNARLBOX_ASAN 1
#endif

#if defined(GNARLBOX_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
// Flag and counters belong to one thread, so updating them takes no lock, which the replaced lock
// function could not use on itself.
thread_local bool probing = false;
thread_local ScopedRealTimeProbe::Counts counted;

void noteAllocation()
{
    if (probing)
        ++counted.allocations;
}

std::int64_t nanoseconds()
{
    timespec t {};
    // The monotonic clock does not jump when the system time is set, so differences are true
    // waits.
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

#if defined(GNARLBOX_ASAN)
// AddressSanitizer owns malloc and operator new; it reports every allocation to this hook.
void mallocHook (const volatile void*, std::size_t) { noteAllocation(); }
void freeHook (const volatile void*) {}
// Runs during static initialisation and stays in force for the whole process; noteAllocation
// filters by thread.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
#endif
} // namespace

ScopedRealTimeProbe::ScopedRealTimeProbe()
{
    // Cleared before counting starts, so nothing from an earlier probe remains.
    counted = {};
    probing = true;
}

ScopedRealTimeProbe::~ScopedRealTimeProbe() { probing = false; }

ScopedRealTimeProbe::Counts ScopedRealTimeProbe::counts() const { return counted; }

//==============================================================================
extern "C" ssize_t __write (int, const void*, std::size_t);

namespace
{
// The C library's own lock is not reachable by name from here; a timed lock that never times out
// does the same.
int lockMutex (pthread_mutex_t* mutex)
{
    // An absolute time, 2^40 seconds after 1970 or some 34,800 years.
    const timespec never { (time_t) 1 << 40, 0 };
    return pthread_mutex_timedlock (mutex, &never);
}
} // namespace

extern "C" ssize_t write (int fd, const void* data, std::size_t size)
{
    if (probing)
        ++counted.writes;
    // Calling write here would recurse.
    return __write (fd, data, size);
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (! probing)
        return lockMutex (mutex);

    ++counted.locks;
    // A successful trylock already holds the mutex, so the clock is read only when there is a wait
    // to measure.
    if (pthread_mutex_trylock (mutex) == 0)
        return 0;

    ++counted.contendedLocks;
    const auto start = nanoseconds();
    const auto result = lockMutex (mutex);
    counted.longestWaitNanoseconds = std::max (counted.longestWaitNanoseconds, nanoseconds() - start);
    return result;
}

//==============================================================================
#if ! defined(GNARLBOX_ASAN)
namespace
{
void* allocate (std::size_t size)
{
    // malloc (0) may return null, which would look like a failure.
    if (auto* p = std::malloc (size == 0 ? 1 : size)) // counted by the malloc below
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    // aligned_alloc does not pass through the malloc below, so it is counted here.
    noteAllocation();
    const auto align = (std::size_t) alignment;
    // Rounds up to a multiple of the alignment: 100 bytes at 64 give 163 / 64 * 64 = 128. Size 0
    // stays 0 and becomes one alignment unit.
    const auto rounded = (size + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// free takes memory from malloc and aligned_alloc alike, so every delete can share it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

// JUCE's HeapBlock and the C library allocate through malloc directly: count those too.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}
extern "C" void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}
extern "C" void* realloc (void* p, std::size_t size)
{
    // Counted even when the block grows in place.
    noteAllocation();
    return __libc_realloc (p, size);
}
#endif
