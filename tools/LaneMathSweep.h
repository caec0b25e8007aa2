#pragma once

#include "FlushDenormals.h"
#include "LaneMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Compares lane code with the C library on float bit patterns first, first + stride, ... (count of
// them, wrapping at 2^32), in the current floating-point mode. Returns the number of inputs whose
// results differ in any bit, and the first of them.
struct LaneMathSweep
{
    uint64_t mismatches = 0;
    uint32_t firstInput = 0, firstExpected = 0, firstGot = 0;

    void run (LaneMath::Function lanes, float (*library) (float), uint32_t first, uint64_t count, uint32_t stride = 1)
    {
        alignas (32) float values[LaneMath::width];
        uint32_t inputs[LaneMath::width];
        auto bits = first;

        for (uint64_t done = 0; done < count; done += LaneMath::width)
        {
            const auto n = count - done < (uint64_t) LaneMath::width ? (int) (count - done) : LaneMath::width;

            for (int j = 0; j < LaneMath::width; ++j)
            {
                inputs[j] = j < n ? bits : inputs[0];
                std::memcpy (&values[j], &inputs[j], sizeof (float));
                bits = j < n ? bits + stride : bits;
            }

            lanes (values);

            for (int j = 0; j < n; ++j)
            {
                float input;
                std::memcpy (&input, &inputs[j], sizeof (input));
                const auto expected = library (input);
                uint32_t e, g;
                std::memcpy (&e, &expected, sizeof (e));
                std::memcpy (&g, &values[j], sizeof (g));

                if (e != g && mismatches++ == 0)
                {
                    firstInput = inputs[j];
                    firstExpected = e;
                    firstGot = g;
                }
            }
        }
    }
};

// Compares the near sines with the C library's sin on count doubles evenly spaced from low to high:
// the largest distance, where it was, and how many lie outside the promised bound.
struct NearSinSweep
{
    double largest = 0, largestAt = 0;
    uint64_t outside = 0;

    void run (double low, double high, uint64_t first, uint64_t count, uint64_t of)
    {
        alignas (32) double values[LaneMath::width];
        double inputs[LaneMath::width];
        const auto spacing = (high - low) / (double) of;

        for (uint64_t done = 0; done < count; done += LaneMath::width)
        {
            for (int j = 0; j < LaneMath::width; ++j)
                values[j] = inputs[j] = low + spacing * (double) (first + done + (uint64_t) j);

            LaneMath::best().nearSin (values);

            for (int j = 0; j < LaneMath::width && done + (uint64_t) j < count; ++j)
                take (inputs[j], values[j]);
        }
    }

    // One input and the near sine given for it.
    void take (double input, double near)
    {
        const auto expected = std::sin (input);
        const auto distance = std::abs (near - expected);
        const auto sameBits = std::memcmp (&near, &expected, sizeof (near)) == 0;

        if (! sameBits && ! (distance <= LaneMath::nearSinError))
            ++outside;
        if (distance > largest)
        {
            largest = distance;
            largestAt = input;
        }
    }
};

// Flush-to-zero and denormals-are-zero (on aarch64 FPCR.FZ, which is both) for its lifetime, or the
// default mode (off).
struct DenormalMode
{
#if defined(__SSE__) || defined(_M_X64)
    explicit DenormalMode (bool flush) : saved (_mm_getcsr())
    {
        _mm_setcsr (flush ? saved | 0x8040 : saved & ~0x8040u);
    }
    ~DenormalMode() { _mm_setcsr (saved); }
    unsigned saved;
#elif defined(__aarch64__)
    explicit DenormalMode (bool flush) : saved (Fpcr::read())
    {
        Fpcr::write (flush ? saved | Fpcr::flushToZero : saved & ~Fpcr::flushToZero);
    }
    ~DenormalMode() { Fpcr::write (saved); }
    uint64_t saved;
#else
    explicit DenormalMode (bool) {}
#endif

    static const char* nameOf (bool flush)
    {
#if defined(__aarch64__)
        return flush ? "FZ" : "IEEE";
#else
        return flush ? "FTZ+DAZ" : "IEEE";
#endif
    }
};

// The one-value tanh and the four-value sin, tried like the eight-lane functions.
inline void tanhOfOneInTurn (float* v)
{
    for (int i = 0; i < LaneMath::width; ++i)
        v[i] = LaneMath::tanhOfOne (v[i]);
}

inline void sinOfFourTwice (float* v)
{
    LaneMath::best().sinOfFour (v);
    LaneMath::best().sinOfFour (v + LaneMath::width / 2);
}

inline float libraryTanh (float v) { return std::tanh (v); }
inline float librarySin (float v) { return std::sin (v); }

// What the lane tanh must give: the C library's tanhf on x86-64, where tanhOfOne is its algorithm; on
// aarch64, whose tanhf is built with fused multiply-adds, the engine's own tanhOfOne.
inline float referenceTanh (float v)
{
#if defined(__aarch64__)
    return LaneMath::tanhOfOne (v);
#else
    return std::tanh (v);
#endif
}
