/*
 * Replaces the global operator new and delete and, without AddressSanitizer, malloc, calloc and
 * realloc, so that allocations can be counted per thread. A ScopedAllocationCount zeroes the total
 * and switches counting on; the replaced functions add to the total through noteAllocation until
 * the scope ends. The flag and total are shared by the scopes on a thread, so one must end before
 * the next begins.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GNARLBOX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GNARLBOX_ASAN 1
#endif

namespace
{
#if defined(GNARLBOX_ASAN)
// malloc isn't replaced in this build, so operator new has to note the allocation itself.
constexpr bool newCountsItself = true;
#else
// Noting it in operator new as well would count each plain new twice.
constexpr bool newCountsItself = false; // its malloc is counted below
#endif

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void noteAllocation()
{
    if (counting)
        ++allocations;
}

void* allocate (std::size_t size)
{
    if (newCountsItself)
        noteAllocation();
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    // Noted in both builds, because aligned_alloc isn't among the functions replaced below.
    noteAllocation();
    const auto align = (std::size_t) alignment;
    // Rounds up to a multiple of the alignment, as C11's aligned_alloc asks: 100 bytes at
    // alignment 64 give 163 / 64 * 64 = 128. Size 0 rounds to 0 and is raised to one full
    // alignment below.
    const auto rounded = (size + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

ScopedAllocationCount::ScopedAllocationCount()
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }

std::size_t ScopedAllocationCount::count() const { return allocations; }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (newCountsItself)
        noteAllocation();
    // Failure is reported as null, without the bad_alloc that allocate throws.
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    if (newCountsItself)
        noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// Memory from both malloc and aligned_alloc goes back through free, so the forms of delete can all
// do the same.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#if ! defined(GNARLBOX_ASAN)
// JUCE's HeapBlock and the C library allocate through malloc directly: count those too.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    // Goes to glibc's own entry point; calling malloc here would recurse without end.
    return __libc_malloc (size);
}
extern "C" void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}
extern "C" void* realloc (void* p, std::size_t size)
{
    // Each call counts as one allocation, even if the block shrinks or stays where it is.
    noteAllocation();
    return __libc_realloc (p, size);
}
#endif
