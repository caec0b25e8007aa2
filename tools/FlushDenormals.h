#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <cstdint>

// The floating-point control register. Its FZ bit (24) flushes denormal inputs and results of float
// and double arithmetic to zero: on aarch64 both of what FTZ and DAZ do on x86.
namespace Fpcr
{
constexpr uint64_t flushToZero = 1ull << 24;

inline uint64_t read()
{
    uint64_t value;
    asm volatile("mrs %0, fpcr" : "=r"(value));
    return value;
}

inline void write (uint64_t value) { asm volatile("msr fpcr, %0" : : "r"(value) : "memory"); }
} // namespace Fpcr
#endif

// Flushes denormals (FTZ and DAZ) for its lifetime, as the processor does for each block, so that
// the bare engine runs under the same conditions in tests and benchmarks.
struct FlushDenormals
{
#if defined(__SSE__) || defined(_M_X64)
    FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
    unsigned saved;
#elif defined(__aarch64__)
    FlushDenormals() : saved (Fpcr::read()) { Fpcr::write (saved | Fpcr::flushToZero); }
    ~FlushDenormals() { Fpcr::write (saved); }
    uint64_t saved;
#endif
};
