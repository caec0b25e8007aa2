#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

// Flushes denormals for its lifetime, as the processor does for each block (FTZ and DAZ on x86,
// FPCR.FZ on 64-bit ARM), so that the bare engine runs under the same conditions in tests, tools and
// benchmarks. With flush false it turns flushing off instead.
struct FlushDenormals
{
    explicit FlushDenormals (bool flush = true) : saved (get()) { set (flush ? saved | mask : saved & ~mask); }
    ~FlushDenormals() { set (saved); }
    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

#if defined(__SSE__) || defined(_M_X64)
    static constexpr uint64_t mask = 0x8040;
    static uint64_t get() { return _mm_getcsr(); }
    static void set (uint64_t v) { _mm_setcsr ((unsigned) v); }
#elif defined(__aarch64__)
    static constexpr uint64_t mask = uint64_t { 1 } << 24;
    static uint64_t get()
    {
        uint64_t v;
        asm volatile("mrs %0, fpcr" : "=r"(v));
        return v;
    }
    static void set (uint64_t v) { asm volatile("msr fpcr, %0" : : "r"(v) : "memory"); }
#else
    static constexpr uint64_t mask = 0; // not known here: the goldens say whether it matters
    static uint64_t get() { return 0; }
    static void set (uint64_t) {}
#endif

    // What the flushing mode is called on this CPU, for reports.
    static const char* nameOf (bool flush)
    {
#if defined(__aarch64__)
        return flush ? "FZ" : "IEEE";
#else
        return flush ? "FTZ+DAZ" : "IEEE";
#endif
    }

    uint64_t saved;
};
