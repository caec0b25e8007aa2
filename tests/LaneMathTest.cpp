#include "LaneMath.h"
#include "EngineLibraryCalls.h"
#include "LaneMathSweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

// The lane functions against the C library, bit for bit: a sample strided over all floats and every
// range where the algorithms change course, with and without denormal flushing. `make check-math`
// tries every float. The lane tanh is held to the engine's own tanh, tanhOfOne.
namespace
{
uint32_t bitsOf (float f)
{
    uint32_t u;
    std::memcpy (&u, &f, sizeof (u));
    return u;
}

struct Window
{
    uint32_t centre, radius; // bit patterns centre - radius to centre + radius, and the same negated
};

// Around each threshold where the code takes another path, as bit patterns of positive floats.
std::vector<Window> tanhWindows()
{
    std::vector<Window> w = {
        { 0x00000000, 4096 }, // zero and the smallest denormals
        { 0x007fffff, 4096 }, // the largest denormals and the smallest normals
        { 0x24000000, 4096 }, // x (1 + x) below 2^-55
        { 0x32800000, 4096 }, // e^(-2x) - 1 is -2x itself below 2^-25
        { 0x3e317218, 4096 }, // reduction from ln2 / 2 on
        { 0x3f051592, 4096 }, // reduction by k = -1 up to 1.5 ln2
        { 0x3f800000, 4096 }, // e^(2x) - 1 from 1 on
        { 0x41b00000, 4096 }, // +-1 from 22 on
        { 0x7f7fffff, 4096 }, // huge
        { 0x7f800000, 4096 }, // infinity and NaNs
        { 0x7fc00000, 4096 }, // quiet NaNs
        { 0x7fffffff, 16 },
    };

    // Where k, the multiple of ln2 in 2|x|, steps from each value to the next: the exponent is added
    // three different ways below 23, up to 56 and beyond.
    for (int k = 3; k <= 64; ++k)
        w.push_back ({ bitsOf ((float) ((k - 0.5) * std::log (2.0) / 2.0)), 256 });

    // Where k steps for -2|x| between 1.5 ln2 and 2.
    w.push_back ({ bitsOf ((float) (2.5 * std::log (2.0) / 2.0)), 1024 });
    return w;
}

std::vector<Window> sinWindows()
{
    std::vector<Window> w = {
        { 0x00000000, 4096 },
        { 0x007fffff, 4096 }, // zero and denormals
        { 0x39800000, 4096 }, // x itself below 2^-12
        { 0x3f400000, 4096 }, // reduction from 0.75 on
        { 0x42f00000, 4096 }, // the C library's own code from 120 on
        { 0x7f7fffff, 4096 },
        { 0x7f800000, 4096 },
        { 0x7fc00000, 4096 },
        { 0x7fffffff, 16 },
        // the inputs where fusing shows (see LaneMath.cpp)
        { 0x4255b0a9, 2 },
        { 0x42a35c07, 2 },
        { 0x42a35d44, 2 },
        { 0x42a97360, 2 },
        { 0x42cf5854, 2 },
        { 0x42e87a55, 2 },
    };

    // Each quadrant boundary below 120, where the reduction picks the next multiple of pi/2.
    for (int n = 1; n * M_PI / 4 < 121; ++n)
        w.push_back ({ bitsOf ((float) (n * M_PI / 4)), 512 });

    return w;
}

bool tanhOfOneIsTheLibrarys()
{
#if defined(__x86_64__) && defined(__GLIBC__)
    return std::string (gnu_get_libc_version()) == "2.36";
#else
    return false;
#endif
}

struct Case
{
    const char* function;
    bool flush;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.function << " " << FlushDenormals::nameOf (c.flush); }

class LaneMathExact : public testing::TestWithParam<Case>
{
};

TEST_P (LaneMathExact, MatchesTheLibraryOnASampleAndEveryPathBoundary)
{
    const auto& math = LaneMath::best();
    const auto name = std::string (GetParam().function);
    const auto isTanh = name.rfind ("tanh", 0) == 0;
    // The lane tanh follows the engine's own; that one, where it comes from, x86-64 glibc 2.36's tanhf.
    if (name == "tanh1" && ! tanhOfOneIsTheLibrarys())
        GTEST_SKIP() << "this C library's tanhf is not the reference: see EngineLibraryCalls";

    const auto lanes = name == "tanh1"  ? tanhOfOneInTurn
                       : name == "sin4" ? sinOfFourTwice
                       : isTanh         ? math.tanh
                                        : math.sin;
    const auto library = name == "tanh1" ? libraryTanh : isTanh ? LaneMath::tanhOfOne : librarySin;
    FlushDenormals mode (GetParam().flush);

    LaneMathSweep sampled;
    sampled.run (lanes, library, 12345, (1ull << 32) / 4093 + 1, 4093);
    EXPECT_EQ (sampled.mismatches, 0u) << std::hex << "first 0x" << sampled.firstInput << ": library 0x"
                                       << sampled.firstExpected << ", lanes 0x" << sampled.firstGot;

    // Every denormal of each sign, one in 7.
    LaneMathSweep denormals;
    denormals.run (lanes, library, 1, 0x800000 / 7, 7);
    denormals.run (lanes, library, 0x80000001, 0x800000 / 7, 7);
    EXPECT_EQ (denormals.mismatches, 0u) << std::hex << "first 0x" << denormals.firstInput;

    for (const auto& w : isTanh ? tanhWindows() : sinWindows())
        for (const auto sign : { 0u, 0x80000000u })
        {
            LaneMathSweep near;
            const auto from = w.centre < w.radius ? 0u : w.centre - w.radius;
            near.run (lanes, library, from | sign, std::min<uint64_t> (2ull * w.radius + 1, 0x80000000u - from));
            EXPECT_EQ (near.mismatches, 0u)
                << std::hex << "near 0x" << (w.centre | sign) << ", first 0x" << near.firstInput << ": library 0x"
                << near.firstExpected << ", lanes 0x" << near.firstGot;
        }
}

INSTANTIATE_TEST_SUITE_P (Functions,
                          LaneMathExact,
                          testing::Values (Case { "tanh", false },
                                           Case { "tanh", true },
                                           Case { "sin", false },
                                           Case { "sin", true },
                                           Case { "tanh1", false },
                                           Case { "tanh1", true },
                                           Case { "sin4", false },
                                           Case { "sin4", true }));

// The near sines keep within their bound of the library's sin on a sample of the oscillator's angles
// and where the reduction changes quadrant; from 2^20 on, and for infinities and NaN, they are the
// library's own.
TEST (LaneMathNearSin, KeepsItsBoundAndHandsOverWhatItDoesNotCover)
{
    for (const auto flush : { false, true })
    {
        FlushDenormals mode (flush);
        NearSinSweep sweep;
        sweep.run (-1.0, 14.0, 0, 1 << 20, 1 << 20);

        // Both sides of every multiple of pi/4 up to 10^5: where n and the polynomial change
        std::vector<double> edges;
        for (int k = -8; k <= 130000; k += k < 40 ? 1 : 997)
        {
            const auto edge = 0.78539816339744830962 * (double) k;
            edges.insert (edges.end(), { std::nextafter (edge, -1.0e9), edge, std::nextafter (edge, 1.0e9) });
        }
        edges.insert (edges.end(), { 0.0, -0.0, 4.9e-324, -2.2e-308, 1.0e-300, 1.0e-9 });

        const auto far = std::numeric_limits<double>::infinity();
        const double handedOver[] = { std::nextafter (0x1p20, 0.0),
                                      0x1p20,
                                      -0x1p20,
                                      1.0e10,
                                      1.0e300,
                                      far,
                                      -far,
                                      std::numeric_limits<double>::quiet_NaN() };
        edges.insert (edges.end(), std::begin (handedOver), std::end (handedOver));

        for (size_t i = 0; i < edges.size(); i += LaneMath::width)
        {
            alignas (32) double values[LaneMath::width] {};
            for (size_t j = 0; j < LaneMath::width && i + j < edges.size(); ++j)
                values[j] = edges[i + j];

            LaneMath::best().nearSin (values);

            for (size_t j = 0; j < LaneMath::width && i + j < edges.size(); ++j)
            {
                const auto x = edges[i + j];
                sweep.take (x, values[j]);

                if (! (std::abs (x) < 0x1p20))
                {
                    const auto expected = std::sin (x);
                    EXPECT_EQ (std::memcmp (&expected, &values[j], sizeof (expected)), 0) << x;
                }
            }
        }

        EXPECT_EQ (sweep.outside, 0u) << "largest distance " << sweep.largest << " at " << sweep.largestAt;
        // Far inside the bound: a few ulps of a sine.
        EXPECT_LT (sweep.largest, 1.0e-15) << "at " << sweep.largestAt;
    }
}

// On the CPU and C library the lane code was checked for, it is in use: the tests above then test it,
// not the library against itself.
TEST (LaneMathChoice, LaneCodeRunsWhereItIsKnownToBeExact)
{
#if defined(__x86_64__) && defined(__GLIBC__)
    if (std::string (gnu_get_libc_version()) != "2.36" || ! __builtin_cpu_supports ("avx2"))
        GTEST_SKIP() << "no lane code for this C library or CPU";

    const auto& math = LaneMath::best();
    EXPECT_STREQ (math.tanhName, "avx2");
    EXPECT_NE (math.sinOfFour, LaneMath::scalar().sinOfFour);
    EXPECT_NE (std::string (math.sinName), "scalar");
    EXPECT_NE (math.nearSin, LaneMath::scalar().nearSin);
    EXPECT_EQ (&LaneMath::best(), &math) << "chosen once";
#elif defined(__aarch64__) && defined(__GLIBC__)
    if (std::string (gnu_get_libc_version()) != "2.36")
        GTEST_SKIP() << "no lane code for this C library";

    const auto& math = LaneMath::best();
    EXPECT_STREQ (math.tanhName, "neon");
    EXPECT_STREQ (math.sinName, "neon fused");
    EXPECT_NE (math.sinOfFour, LaneMath::scalar().sinOfFour);
    EXPECT_NE (math.nearSin, LaneMath::scalar().nearSin);
    EXPECT_EQ (&LaneMath::best(), &math) << "chosen once";
#else
    GTEST_SKIP() << "no lane code for this platform";
#endif
}
// What the C library gives the engine, on a sample of each of its inputs, is what x86-64 glibc 2.36
// gives: otherwise the engine would sound different here. `make check-math` tries every input.
TEST (EngineLibraryCalls, GiveTheResultsOfX86Glibc)
{
    namespace calls = engineLibraryCalls;

    for (const auto& call : calls::calls())
        for (const auto flush : { false, true })
            EXPECT_EQ (calls::sampledHash (call, flush, calls::sampleStride), call.sampled[flush])
                << call.name << (flush ? " flushed" : "") << ": 0x" << std::hex
                << calls::sampledHash (call, flush, calls::sampleStride);

    for (const auto& range : calls::sineRanges)
        EXPECT_EQ (calls::sineHash (range, calls::sampledCount), range.sampled)
            << range.name << ": 0x" << std::hex << calls::sineHash (range, calls::sampledCount);

    EXPECT_EQ (calls::hashOfRateConstants(), calls::rateConstantsHash)
        << "exp: 0x" << std::hex << calls::hashOfRateConstants();
}
} // namespace
