// Compares the engine's lane tanh with its own one-value tanh, and its lane sin with the C library's
// sinf, on every one of the 2^32 float inputs, with and without flushing denormals, on all cores; the
// near sines (double) with the library's sin on 2^32 of the oscillator's angles, against their bound;
// and what the C library gives the engine on every input it can ask for with what x86-64 glibc 2.36
// gives (engineLibraryCalls).
//
//   gnarlbox-math-check [stride]
//
// Exits 0 when every float result matches bit for bit and every near sine keeps its bound. A stride
// above 1 checks every stride-th float input only.

#include "EngineLibraryCalls.h"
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
        FlushDenormals mode (flush);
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
                 FlushDenormals::nameOf (flush),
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
                 FlushDenormals::nameOf (flush),
                 all,
                 seconds,
                 total.largest,
                 total.largestAt,
                 total.outside,
                 LaneMath::nearSinError);
    return total.outside == 0;
}
// Every input of the engine's library calls (and a dense sample of its double sines), hashed, against
// what x86-64 glibc 2.36 gives.
bool checkLibraryCalls()
{
    namespace calls = engineLibraryCalls;
    auto ok = true;
    const auto report = [&ok] (const std::string& what, double seconds, uint64_t got, uint64_t recorded)
    {
        std::printf ("%-40s %8.1f s  0x%016" PRIx64 "  %s\n",
                     what.c_str(),
                     seconds,
                     got,
                     got == recorded ? "as on x86-64" : "DIFFERS from x86-64");
        ok = ok && got == recorded;
    };
    const auto timed = [] (auto&& work, double& seconds)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto result = work();
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        return result;
    };
    double seconds = 0;

    for (const auto& call : calls::calls())
        for (const auto flush : { false, true })
        {
            const auto got = timed ([&] { return calls::everyInputHash (call, flush); }, seconds);
            report (std::string (call.name) + (flush ? " FZ" : " IEEE"), seconds, got, call.everyInput[flush]);
        }

    for (const auto& range : calls::sineRanges)
    {
        const auto got = timed ([&] { return calls::sineHash (range, calls::denseCount); }, seconds);
        report (range.name, seconds, got, range.dense);
    }

    const auto got = timed ([] { return calls::hashOfRateConstants(); }, seconds);
    report ("exp: the constants of every whole rate", seconds, got, calls::rateConstantsHash);
    return ok;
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

    std::vector<Function> functions = {
        { "tanh", math.tanh, math.tanhName, LaneMath::tanhOfOne },
        { "sin", math.sin, math.sinName, librarySin },
        { "sin4", sinOfFourTwice, math.sinOfFour == LaneMath::scalar().sinOfFour ? "scalar" : "lanes", librarySin },
    };
#if defined(__x86_64__) && defined(__GLIBC__)
    // Where the engine's own tanh comes from: here a difference is shown input by input.
    if (std::string (gnu_get_libc_version()) == "2.36")
        functions.push_back ({ "tanh1", tanhOfOneInTurn, "inline", libraryTanh });
#else
    // How far this C library's tanhf is from the engine's, for the record.
    functions.push_back ({ "tanh1", tanhOfOneInTurn, "vs tanhf", libraryTanh, false });
#endif
    auto ok = true;

    for (const auto& f : functions)
        for (const auto flush : { false, true })
            ok = check (f, flush, stride == 0 ? 1 : stride) && ok;

    for (const auto flush : { false, true })
        ok = checkNearSin (flush) && ok;

    return checkLibraryCalls() && ok ? 0 : 1;
}
