#pragma once

#include "FlushDenormals.h"
#include "FuzzEngine.h"
#include "LaneMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

// What the engine computes with functions that a C library may round its own way, on the inputs the
// engine can give them, with the hashes of the results that x86-64 glibc 2.36 gives (the same with and
// without its FMA code). Another machine whose results differ anywhere here would make the engine
// sound different: the tests compare a sample of each, `make check-math` every input.
namespace engineLibraryCalls
{
// FNV-1a, on the bits of each result in input order.
struct Hash
{
    uint64_t value = 0xcbf29ce484222325ull;

    void take (uint64_t bits, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            value = (value ^ ((bits >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    }
    void take (float v)
    {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        take (bits, 4);
    }
    void take (double v)
    {
        uint64_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        take (bits, 8);
    }
};

inline uint32_t bitsOf (float v)
{
    uint32_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

// Float inputs as runs of bit patterns, first to last inclusive.
struct Run
{
    uint32_t first, last;
};

struct Call
{
    const char* name;
    float (*function) (float);
    std::vector<Run> inputs;
    // [flush]: denormals as they are, and flushed as the processor runs the engine
    uint64_t everyInput[2], sampled[2];
};

inline float powerOf160 (float e) { return std::pow (160.0f, e); }
inline float powerOf10 (float e) { return std::pow (10.0f, e); }
inline float powerOf2 (float e) { return std::pow (2.0f, e); }
inline float sinOf (float x) { return std::sin (x); }

constexpr uint32_t negative = 0x80000000u;

// The engine's tanh, its own everywhere, is here to show that it is glibc's x86-64 tanhf on every input.
inline std::vector<Call> calls()
{
    return {
        { "tanh (the engine's own)",
          LaneMath::tanhOfOne,
          { { 0, 0xffffffffu } },
          { 0xd9da892a4c4128baull, 0x289beef23aee6b09ull },
          { 0xf9b8c6a976564d6bull, 0x6ee30e3f0f2cf9f5ull } },
        // The fold: (1 + 5 x) times a tanh, at most 6 either way.
        { "sinf on [-6, 6]",
          sinOf,
          { { 0, bitsOf (6.0f) }, { negative, bitsOf (-6.0f) } },
          { 0x464d307265da1edfull, 0x464d307265da1edfull },
          { 0xc49b45038e114835ull, 0xc49b45038e114835ull } },
        // The gate's threshold, the output gain and the oscillator's pitch, each from a clamped control.
        { "powf (160, [0, 1])",
          powerOf160,
          { { 0, bitsOf (1.0f) }, { negative, negative } },
          { 0x9ff6e234475a2348ull, 0x9ff6e234475a2348ull },
          { 0xa88e4d28861f65c8ull, 0xa88e4d28861f65c8ull } },
        { "powf (10, [-1.2, 0])",
          powerOf10,
          { { 0, 0 }, { negative, bitsOf (-1.2f) } },
          { 0x2101a02e88c414b7ull, 0x2101a02e88c414b7ull },
          { 0xeb0059441025bb60ull, 0xeb0059441025bb60ull } },
        { "powf (2, [0, 5.8])",
          powerOf2,
          { { 0, bitsOf (5.8f) }, { negative, negative } },
          { 0x6bc500429182a48bull, 0x6bc500429182a48bull },
          { 0x4e3621c98ea09bacull, 0x4e3621c98ea09bacull } },
    };
}

inline uint64_t countOf (const Call& call)
{
    uint64_t n = 0;
    for (const auto& r : call.inputs)
        n += (uint64_t) r.last - r.first + 1;
    return n;
}

inline float inputAt (const Call& call, uint64_t index)
{
    for (const auto& r : call.inputs)
    {
        const auto size = (uint64_t) r.last - r.first + 1;
        if (index < size)
        {
            const auto bits = (uint32_t) (r.first + index);
            float v;
            std::memcpy (&v, &bits, sizeof (v));
            return v;
        }
        index -= size;
    }
    return 0.0f;
}

constexpr uint64_t sampleStride = 4099;

// Every stride-th input from the first, one after the other.
inline uint64_t sampledHash (const Call& call, bool flush, uint64_t stride)
{
    const FlushDenormals mode (flush);
    Hash h;
    for (uint64_t i = 0, n = countOf (call); i < n; i += stride)
        h.take (call.function (inputAt (call, i)));
    return h.value;
}

// resultAt (0) to resultAt (count - 1) in runs of chunk, hashed on all cores in the given denormal mode;
// the hash of the runs' hashes, in order.
template <typename ResultAt> uint64_t hashInRuns (uint64_t count, uint64_t chunk, bool flush, ResultAt&& resultAt)
{
    std::vector<uint64_t> hashes ((count + chunk - 1) / chunk);
    std::vector<std::thread> threads;
    const auto workers = std::max (1u, std::thread::hardware_concurrency());

    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back (
            [&, t]
            {
                const FlushDenormals mode (flush);
                for (auto c = (uint64_t) t; c < hashes.size(); c += workers)
                {
                    Hash h;
                    for (uint64_t i = c * chunk; i < std::min (count, (c + 1) * chunk); ++i)
                        h.take (resultAt (i));
                    hashes[c] = h.value;
                }
            });
    for (auto& t : threads)
        t.join();

    Hash all;
    for (const auto v : hashes)
        all.take (v, 8);
    return all.value;
}

// Every input, in runs of 2^22.
inline uint64_t everyInputHash (const Call& call, bool flush)
{
    return hashInRuns (
        countOf (call), 1ull << 22, flush, [&call] (uint64_t i) { return call.function (inputAt (call, i)); });
}

// What the engine derives from its rate (the C library's exp), for every whole rate it takes.
constexpr uint64_t rateConstantsHash = 0x63a8cfd3344dfa9eull;

inline uint64_t hashOfRateConstants()
{
    Hash h;
    for (auto rate = 8000; rate <= 768000; ++rate)
    {
        const auto k = FuzzEngine::RateConstants::of (rate);
        for (const auto v : { k.smoothingCoeff,
                              k.attackCoeff,
                              k.releaseCoeff,
                              k.dcPole,
                              k.fadeStep,
                              k.rateAsFloat,
                              k.frequencyCeiling,
                              k.gateOpenCoeff,
                              k.gateCloseCoeff,
                              k.lowpassCoeff })
            h.take (v);
        h.take (k.samplePeriod);
        h.take (k.oversampledRate);
    }
    return h.value;
}

// The double sines of the modulation clock (up to an hour of its fastest multiple, 5.13 per second) and
// of the oscillator's angles, on evenly spaced inputs: sampledCount of them for the tests, denseCount for
// `make check-math`; doubles are too many to try them all. The engine uses them rounded to float (the
// chop compares one with -0.3), so that is what must agree: glibc's own two x86-64 variants differ in the
// last bit of about 0.07 % of these doubles, and in none of their floats.
struct SineRange
{
    const char* name;
    double low, high;
    uint64_t sampled, dense;
};

constexpr uint64_t sampledCount = 1ull << 16, denseCount = 1ull << 30;

constexpr SineRange sineRanges[] = {
    { "sin on the clocks, [0, 18500]", 0.0, 18500.0, 0xb25603435fdb0431ull, 0x3e3d5f8540cfad85ull },
    { "sin on the angles, [-1, 14]", -1.0, 14.0, 0x99233788377d1a1bull, 0x55417f4e90261ea5ull }
};

inline uint64_t sineHash (const SineRange& range, uint64_t count)
{
    const auto spacing = (range.high - range.low) / (double) count;
    return hashInRuns (count,
                       1ull << 20,
                       false,
                       [&] (uint64_t i) { return static_cast<float> (std::sin (range.low + spacing * (double) i)); });
}
} // namespace engineLibraryCalls
