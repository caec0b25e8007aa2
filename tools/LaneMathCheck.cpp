// Compares the engine's lane tanh and sin with the C library's tanhf and sinf on every one of the 2^32
// float inputs, with and without flush-to-zero and denormals-are-zero, on all cores; and the near
// sines (double) with the library's sin on 2^32 of the oscillator's angles, against their bound. On
// aarch64 the lane tanh is held to tanhOfOne, and how far this C library's tanhf is from it is only
// reported.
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
// Sweeps inputs 0 to inputs - 1 in chunks on as many threads as there are cores, each in the given
// denormal mode with a sweep of its own (run adds one chunk to it), merged into total at the end.
// Returns the seconds it took.
template <typename Sweep, typename Run, typename Merge>
double onEveryCore (bool flush, uint64_t inputs, Sweep& total, Run&& run, Merge&& merge)
{
    constexpr uint64_t chunk = 1ull << 22;
    std::atomic<uint64_t> next { 0 };
    std::mutex lock;
    const auto start = std::chrono::steady_clock::now();

    auto work = [&]
    {
        DenormalMode mode (flush);
        Sweep mine;

        for (uint64_t from; (from = next.fetch_add (chunk)) < inputs;)
            run (mine, from, std::min (chunk, inputs - from));

        std::lock_guard<std::mutex> guard (lock);
        merge (total, mine);
    };

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back (work);
    for (auto& t : threads)
        t.join();

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

struct Function
{
    const char* name;
    LaneMath::Function lanes;
    const char* variant;
    float (*library) (float);
    // false: differences are reported, not failed
    bool mustMatch = true;
};

bool check (const Function& f, bool flush, uint32_t stride)
{
    const uint64_t inputs = ((1ull << 32) + stride - 1) / stride;
    LaneMathSweep total;
    const auto seconds = onEveryCore (
        flush,
        inputs,
        total,
        [&] (LaneMathSweep& mine, uint64_t from, uint64_t count)
        {
            LaneMathSweep part;
            part.run (f.lanes, f.library, (uint32_t) (from * stride), count, stride);
            if (part.mismatches != 0 && mine.mismatches == 0)
                mine = part;
            else
                mine.mismatches += part.mismatches;
        },
        [] (LaneMathSweep& sum, const LaneMathSweep& mine)
        {
            if (mine.mismatches != 0 && (sum.mismatches == 0 || mine.firstInput < sum.firstInput))
            {
                const auto mismatches = sum.mismatches + mine.mismatches;
                sum = mine;
                sum.mismatches = mismatches;
            }
            else
            {
                sum.mismatches += mine.mismatches;
            }
        });

    std::printf ("%-5s %-10s %-12s %12" PRIu64 " inputs  %8.1f s  ",
                 f.name,
                 f.variant,
                 DenormalMode::nameOf (flush),
                 inputs,
                 seconds);

    if (total.mismatches == 0)
    {
        std::printf ("all identical\n");
        return true;
    }

    std::printf ("%" PRIu64 " differ, first 0x%08x: reference 0x%08x, lanes 0x%08x%s\n",
                 total.mismatches,
                 total.firstInput,
                 total.firstExpected,
                 total.firstGot,
                 f.mustMatch ? "" : " (reported only)");
    return ! f.mustMatch;
}

// The near sines on 2^32 doubles evenly spread over the oscillator's angles, [-1, 14]: within their
// bound of the library's sin everywhere.
bool checkNearSin (bool flush)
{
    constexpr uint64_t all = 1ull << 32;
    NearSinSweep total;
    const auto seconds = onEveryCore (
        flush,
        all,
        total,
        [] (NearSinSweep& mine, uint64_t from, uint64_t count) { mine.run (-1.0, 14.0, from, count, all); },
        [] (NearSinSweep& sum, const NearSinSweep& mine)
        {
            sum.outside += mine.outside;
            if (mine.largest > sum.largest)
            {
                sum.largest = mine.largest;
                sum.largestAt = mine.largestAt;
            }
        });

    std::printf ("near sin (double, [-1, 14]) %-12s %12" PRIu64 " inputs  %8.1f s  largest distance %.3g at %.17g, "
                 "%" PRIu64 " beyond %.3g\n",
                 DenormalMode::nameOf (flush),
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
#elif defined(__aarch64__)
    std::printf (", CPU: aarch64\n");
#endif
    const auto* tunables = std::getenv ("GLIBC_TUNABLES");
    std::printf ("GLIBC_TUNABLES: %s, %u threads\n",
                 tunables != nullptr ? tunables : "(unset)",
                 std::max (1u, std::thread::hardware_concurrency()));

    const Function functions[] = {
        { "tanh", math.tanh, math.tanhName, referenceTanh },
        { "sin", math.sin, math.sinName, librarySin },
        { "sin4", sinOfFourTwice, math.sinOfFour == LaneMath::scalar().sinOfFour ? "scalar" : "lanes", librarySin },
#if defined(__aarch64__)
        { "tanh1", tanhOfOneInTurn, "vs tanhf", libraryTanh, false },
#else
        { "tanh1", tanhOfOneInTurn, math.tanhOfOneExact ? "inline" : "(unused)", libraryTanh },
#endif
    };
    auto ok = true;

    for (const auto& f : functions)
        for (const auto flush : { false, true })
            ok = check (f, flush, stride == 0 ? 1 : stride) && ok;

    for (const auto flush : { false, true })
        ok = checkNearSin (flush) && ok;

    return ok ? 0 : 1;
}
