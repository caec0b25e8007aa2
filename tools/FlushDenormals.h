#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

// Flushes denormals (FTZ and DAZ) for its lifetime, as the processor does for each block, so that
// the bare engine runs under the same conditions in tests and benchmarks.
struct FlushDenormals
{
#if defined(__SSE__) || defined(_M_X64)
    FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
    unsigned saved;
#endif
};
