// Compares the engine's lane tanh and sin with the C library's tanhf and sinf on every one of the 2^32
// float inputs, with and without flush-to-zero and denormals-are-zero, on all cores; and the near
// sines (double) with the library's sin on 2^32 of the oscillator's angles, against their bound.
//
//   gnarlbox-math-check [stride]
//
// Exits 0 when every float result matches bit for bit and every near sine keeps its bound. A stride
// above 1 checks every stride-th float input only.

#include "LaneMath.h"
#include "LaneMathSweep.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace
{
// work on as many threads as there are cores, each running until it finds nothing left to do.
template <typename Work> void onEveryCore (Work& work)
{
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back (work);
    for (auto& t : threads)
        t.join();
}

struct Function
{
    const char* name;
    LaneMath::Function lanes;
    const char* variant;
    float (*library) (float);
};

bool check (const Function& f, bool flush, uint32_t stride)
{
    constexpr uint64_t all = 1ull << 32;
    constexpr uint64_t chunk = 1ull << 22;
    const auto inputs = (all + stride - 1) / stride;
    std::atomic<uint64_t> next { 0 };
    std::mutex lock;
    LaneMathSweep total;
    const auto start = std::chrono::steady_clock::now();

    auto work = [&]
    {
        DenormalMode mode (flush);
        LaneMathSweep mine;

        for (uint64_t from; (from = next.fetch_add (chunk)) < inputs;)
        {
            LaneMathSweep part;
            part.run (f.lanes, f.library, (uint32_t) (from * stride), std::min (chunk, inputs - from), stride);
            if (part.mismatches != 0 && mine.mismatches == 0)
                mine = part;
            else
                mine.mismatches += part.mismatches;
        }

        std::lock_guard<std::mutex> guard (lock);
        if (mine.mismatches != 0 && (total.mismatches == 0 || mine.firstInput < total.firstInput))
        {
            const auto sum = total.mismatches + mine.mismatches;
            total = mine;
            total.mismatches = sum;
        }
        else
        {
            total.mismatches += mine.mismatches;
        }
    };

    onEveryCore (work);

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("%-5s %-10s %-12s %12" PRIu64 " inputs  %8.1f s  ",
                 f.name,
                 f.variant,
                 flush ? "FTZ+DAZ" : "IEEE",
                 inputs,
                 seconds);

    if (total.mismatches == 0)
    {
        std::printf ("all identical\n");
        return true;
    }

    std::printf ("%" PRIu64 " differ, first 0x%08x: library 0x%08x, lanes 0x%08x\n",
                 total.mismatches,
                 total.firstInput,
                 total.firstExpected,
                 total.firstGot);
    return false;
}

// The near sines on 2^32 doubles evenly spread over the oscillator's angles, [-1, 14]: within their
// bound of the library's sin everywhere.
bool checkNearSin (bool flush)
{
    constexpr uint64_t all = 1ull << 32, chunk = 1ull << 22;
    std::atomic<uint64_t> next { 0 };
    std::mutex lock;
    NearSinSweep total;
    const auto start = std::chrono::steady_clock::now();

    auto work = [&]
    {
        DenormalMode mode (flush);
        NearSinSweep mine;

        for (uint64_t from; (from = next.fetch_add (chunk)) < all;)
            mine.run (-1.0, 14.0, from, chunk, all);

        std::lock_guard<std::mutex> guard (lock);
        total.outside += mine.outside;
        if (mine.largest > total.largest)
        {
            total.largest = mine.largest;
            total.largestAt = mine.largestAt;
        }
    };

    onEveryCore (work);

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("near sin (double, [-1, 14]) %-12s %12" PRIu64 " inputs  %8.1f s  largest distance %.3g at %.17g, "
                 "%" PRIu64 " beyond %.3g\n",
                 flush ? "FTZ+DAZ" : "IEEE",
                 all,
                 seconds,
                 total.largest,
                 total.largestAt,
                 total.outside,
                 LaneMath::nearSinError);
    return total.outside == 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto stride = argc > 1 ? (uint32_t) std::strtoul (argv[1], nullptr, 0) : 1u;
    const auto& math = LaneMath::best();

#if defined(__GLIBC__)
    std::printf ("C library: glibc %s", gnu_get_libc_version());
#endif
#if defined(__x86_64__)
    std::printf (", CPU:%s%s%s%s\n",
                 __builtin_cpu_supports ("sse4.1") ? " sse4.1" : "",
                 __builtin_cpu_supports ("avx2") ? " avx2" : "",
                 __builtin_cpu_supports ("fma") ? " fma" : "",
                 __builtin_cpu_supports ("avx512f") ? " avx512f" : "");
#endif
    const auto* tunables = std::getenv ("GLIBC_TUNABLES");
    std::printf ("GLIBC_TUNABLES: %s, %u threads\n",
                 tunables != nullptr ? tunables : "(unset)",
                 std::max (1u, std::thread::hardware_concurrency()));

    const Function functions[] = {
        { "tanh", math.tanh, math.tanhName, libraryTanh },
        { "sin", math.sin, math.sinName, librarySin },
        { "sin4", sinOfFourTwice, math.sinOfFour == LaneMath::scalar().sinOfFour ? "scalar" : "lanes", librarySin },
        { "tanh1", tanhOfOneInTurn, math.tanhOfOneExact ? "inline" : "(unused)", libraryTanh },
    };
    auto ok = true;

    for (const auto& f : functions)
        for (const auto flush : { false, true })
            ok = check (f, flush, stride == 0 ? 1 : stride) && ok;

    for (const auto flush : { false, true })
        ok = checkNearSin (flush) && ok;

    return ok ? 0 : 1;
}
