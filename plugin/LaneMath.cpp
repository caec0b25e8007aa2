#include "LaneMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GNARLBOX_LANES_X86 1
#include <immintrin.h>
#endif

#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define GNARLBOX_LANES_NEON 1
#include <arm_neon.h>
#endif

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace
{
void scalarTanh (float* v)
{
    for (int i = 0; i < LaneMath::width; ++i)
        v[i] = LaneMath::tanhOfOne (v[i]);
}

void scalarSin (float* v)
{
    for (int i = 0; i < LaneMath::width; ++i)
        v[i] = std::sin (v[i]);
}

void scalarSinOfFour (float* v)
{
    for (int i = 0; i < LaneMath::width / 2; ++i)
        v[i] = std::sin (v[i]);
}

void scalarNearSin (double* v)
{
    for (int i = 0; i < LaneMath::width; ++i)
        v[i] = std::sin (v[i]);
}

#if GNARLBOX_LANES_X86
// Every function here runs only after the CPU has been seen to have these features. Nothing may be
// fused that the C library does not fuse, so the plain functions are built without FMA at all.
#define GNARLBOX_AVX2 __attribute__ ((target ("avx2")))
#define GNARLBOX_AVX2_FMA __attribute__ ((target ("avx2,fma")))

GNARLBOX_AVX2 inline __m256i splat (uint32_t v) { return _mm256_set1_epi32 ((int) v); }
GNARLBOX_AVX2 inline __m256 asFloats (__m256i v) { return _mm256_castsi256_ps (v); }
GNARLBOX_AVX2 inline __m256i asInts (__m256 v) { return _mm256_castps_si256 (v); }
// mask ? a : b, lane by lane, for masks of all ones or all zeros
GNARLBOX_AVX2 inline __m256 pick (__m256i mask, __m256 a, __m256 b) { return _mm256_blendv_ps (b, a, asFloats (mask)); }
GNARLBOX_AVX2 inline __m256i pick (__m256i mask, __m256i a, __m256i b)
{
    return asInts (_mm256_blendv_ps (asFloats (b), asFloats (a), asFloats (mask)));
}
GNARLBOX_AVX2 inline __m256i above (__m256i v, uint32_t limit) { return _mm256_cmpgt_epi32 (v, splat (limit)); }
GNARLBOX_AVX2 inline __m256i below (__m256i v, uint32_t limit) { return _mm256_cmpgt_epi32 (splat (limit), v); }
GNARLBOX_AVX2 inline __m256 add (__m256 a, __m256 b) { return _mm256_add_ps (a, b); }
GNARLBOX_AVX2 inline __m256 sub (__m256 a, __m256 b) { return _mm256_sub_ps (a, b); }
GNARLBOX_AVX2 inline __m256 mul (__m256 a, __m256 b) { return _mm256_mul_ps (a, b); }
GNARLBOX_AVX2 inline __m256 div (__m256 a, __m256 b) { return _mm256_div_ps (a, b); }
GNARLBOX_AVX2 inline __m256 num (float v) { return _mm256_set1_ps (v); }
// Adds an exponent (already shifted into place) to the bits of v.
GNARLBOX_AVX2 inline __m256 scaleBy (__m256i exponent, __m256 v)
{
    return asFloats (_mm256_add_epi32 (asInts (v), exponent));
}

// e^a - 1 by the classic reduction a = k ln2 + r (ln2 split in a short high part, exact in products
// with small k, and a low part), a rational approximation of e^r - 1 in r^2 and the reconstruction by
// k, with its special cases for k = 0 and k = +-1 and its three ways of adding k to the exponent.
// Only for the arguments tanh gives it: 2|x| from 2 to 44, -2|x| from -2 to -2^-54.
GNARLBOX_AVX2 __m256 expm1ForTanh (__m256 a)
{
    const auto bits = asInts (a);
    const auto magnitude = _mm256_and_si256 (bits, splat (0x7fffffff));
    const auto negative = _mm256_srai_epi32 (bits, 31);
    const auto ln2Hi = num (6.9313812256e-01f);  // 0x3f317180
    const auto ln2Lo = num (9.0580006145e-06f);  // 0x3717f7d1
    const auto invLn2 = num (1.4426950216e+00f); // 0x3fb8aa3b
    const auto plusOne = splat (1), minusOne = splat (0xffffffff);

    // Reduction: none up to ln2 / 2, k = +-1 up to 1.5 ln2, else k rounded from a / ln2.
    const auto reduced = above (magnitude, 0x3eb17218);
    const auto nearLn2 = below (magnitude, 0x3f851592);
    const auto hiNear = pick (negative, add (a, ln2Hi), sub (a, ln2Hi));
    const auto loNear = pick (negative, asFloats (_mm256_xor_si256 (asInts (ln2Lo), splat (0x80000000))), ln2Lo);
    const auto kNear = pick (negative, minusOne, plusOne);
    // k rounded toward zero, as an integer and (the same value, in one step) as a float
    const auto kScaled = add (mul (invLn2, a), pick (negative, num (-0.5f), num (0.5f)));
    const auto kFar = _mm256_cvttps_epi32 (kScaled);
    const auto kFarAsFloat = _mm256_round_ps (kScaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const auto hiFar = sub (a, mul (kFarAsFloat, ln2Hi));
    const auto loFar = mul (kFarAsFloat, ln2Lo);
    const auto hi = pick (nearLn2, hiNear, hiFar);
    const auto lo = pick (nearLn2, loNear, loFar);
    const auto rReduced = sub (hi, lo);
    const auto r = pick (reduced, rReduced, a);
    const auto c = pick (reduced, sub (sub (hi, rReduced), lo), num (0.0f));
    const auto k = pick (reduced, pick (nearLn2, kNear, kFar), _mm256_setzero_si256());

    // e^r - 1 on the primary range
    const auto halfR = mul (num (0.5f), r);
    const auto rr = mul (r, halfR);
    auto poly = mul (rr, num (-2.0109921195e-07f)); // 0xb457edbb
    poly = mul (rr, add (num (4.0082177293e-06f), poly));
    poly = mul (rr, add (num (-7.9365076090e-05f), poly));
    poly = mul (rr, add (num (1.5873016091e-03f), poly));
    poly = mul (rr, add (num (-3.3333335072e-02f), poly));
    const auto r1 = add (num (1.0f), poly);
    const auto t = sub (num (3.0f), mul (r1, halfR));
    const auto e = mul (rr, div (sub (r1, t), sub (num (6.0f), mul (r, t))));

    // k = 0, and below 2^-25 the argument itself (through the sums that raise inexact)
    const auto huge = num (1.0e+30f);
    const auto tiny = sub (a, sub (add (huge, a), add (huge, a)));
    const auto resultZero = pick (below (magnitude, 0x33000000), tiny, sub (r, sub (mul (r, e), rr)));

    const auto ec = sub (sub (mul (r, sub (e, c)), c), rr);
    const auto resultMinusOne = sub (mul (num (0.5f), sub (r, ec)), num (0.5f));
    const auto resultPlusOne = pick (asInts (_mm256_cmp_ps (r, num (-0.25f), _CMP_LT_OQ)),
                                     mul (num (-2.0f), sub (ec, add (r, num (0.5f)))),
                                     add (num (1.0f), mul (num (2.0f), sub (r, ec))));
    const auto exponentK = _mm256_slli_epi32 (k, 23);
    const auto resultFar = sub (scaleBy (exponentK, sub (num (1.0f), sub (ec, r))), num (1.0f));
    const auto oneLessTwoToMinusK =
        asFloats (_mm256_sub_epi32 (splat (0x3f800000), _mm256_srlv_epi32 (splat (0x1000000), k)));
    const auto resultLowK = scaleBy (exponentK, sub (oneLessTwoToMinusK, sub (ec, r)));
    const auto twoToMinusK = asFloats (_mm256_slli_epi32 (_mm256_sub_epi32 (splat (0x7f), k), 23));
    const auto resultHighK = scaleBy (exponentK, add (sub (r, add (ec, twoToMinusK)), num (1.0f)));

    auto result = pick (_mm256_cmpgt_epi32 (splat (23), k), resultLowK, resultHighK);
    result = pick (
        _mm256_or_si256 (_mm256_cmpgt_epi32 (minusOne, k), _mm256_cmpgt_epi32 (k, splat (56))), resultFar, result);
    result = pick (_mm256_cmpeq_epi32 (k, plusOne), resultPlusOne, result);
    result = pick (_mm256_cmpeq_epi32 (k, minusOne), resultMinusOne, result);
    return pick (_mm256_cmpeq_epi32 (k, _mm256_setzero_si256()), resultZero, result);
}

// tanh from e^(2|x|) - 1 from 1 on, from e^(-2|x|) - 1 below; x itself near 0 (as x (1 + x)), +-1
// from 22 on; NaN stays NaN.
GNARLBOX_AVX2 void tanhLanes (float* v)
{
    const auto x = _mm256_load_ps (v);
    const auto bits = asInts (x);
    const auto sign = _mm256_and_si256 (bits, splat (0x80000000));
    const auto magnitudeBits = _mm256_and_si256 (bits, splat (0x7fffffff));
    const auto magnitude = asFloats (magnitudeBits);
    const auto fromOne = above (magnitudeBits, 0x3f7fffff);

    // -t / (t + 2) below 1, 1 - 2 / (t + 2) from 1 on: one division of the numerator each lane needs.
    const auto t = expm1ForTanh (pick (fromOne, mul (num (2.0f), magnitude), mul (num (-2.0f), magnitude)));
    const auto numerator = pick (fromOne, num (2.0f), asFloats (_mm256_xor_si256 (asInts (t), splat (0x80000000))));
    const auto quotient = div (numerator, add (t, num (2.0f)));
    auto z = pick (fromOne, sub (num (1.0f), quotient), quotient);
    z = pick (above (magnitudeBits, 0x41afffff), sub (num (1.0f), num (1.0e-30f)), z);
    z = asFloats (_mm256_xor_si256 (asInts (z), sign));

    z = pick (below (magnitudeBits, 0x24000000), mul (x, add (num (1.0f), x)), z);
    z = pick (_mm256_cmpeq_epi32 (magnitudeBits, _mm256_setzero_si256()), x, z);

    // Infinities and NaNs, rare: 1 / x + 1, or 1 / x - 1 where the sign bit is set.
    const auto notFinite = above (magnitudeBits, 0x7f7fffff);
    if (! _mm256_testz_si256 (notFinite, notFinite))
    {
        const auto reciprocal = div (num (1.0f), x);
        z = pick (notFinite,
                  pick (_mm256_srai_epi32 (bits, 31), sub (reciprocal, num (1.0f)), add (reciprocal, num (1.0f))),
                  z);
    }

    _mm256_store_ps (v, z);
}

// sin in double on a float argument: x itself below 2^-12; a polynomial in x below 0.75; below 120 a
// reduction by a multiple n of pi/2 (n from x times a scaled 2/pi), then the sine or cosine
// polynomial by n's parity, signed by its quadrant. Larger and non-finite arguments go to the C
// library. fused: whether the C library's code on this CPU fuses each product with its sum.
template <bool fused> GNARLBOX_AVX2_FMA inline __m256d mulAdd (__m256d a, __m256d b, __m256d c)
{
    if constexpr (fused)
        return _mm256_fmadd_pd (a, b, c);
    else
        return _mm256_add_pd (c, _mm256_mul_pd (a, b));
}

template <bool fused> GNARLBOX_AVX2_FMA inline __m256d mulSubtractFrom (__m256d a, __m256d b, __m256d c) // c - a b
{
    if constexpr (fused)
        return _mm256_fnmadd_pd (a, b, c);
    else
        return _mm256_sub_pd (c, _mm256_mul_pd (a, b));
}

template <bool fused> GNARLBOX_AVX2_FMA __m128 sinHalf (__m128 y)
{
    const auto x = _mm256_cvtps_pd (y);
    const auto top = _mm_and_si128 (_mm_srli_epi32 (_mm_castps_si128 (y), 20), _mm_set1_epi32 (0x7ff));
    const auto small = _mm256_cvtepi32_epi64 (_mm_cmplt_epi32 (top, _mm_set1_epi32 (0x3f4)));

    const auto scaled = _mm256_mul_pd (x, _mm256_set1_pd (0x1.45F306DC9C883p+23));
    const auto quadrant = _mm_srai_epi32 (_mm_add_epi32 (_mm256_cvttpd_epi32 (scaled), _mm_set1_epi32 (0x800000)), 24);
    const auto reduced =
        mulSubtractFrom<fused> (_mm256_cvtepi32_pd (quadrant), _mm256_set1_pd (0x1.921FB54442D18p0), x);
    const auto n = _mm256_andnot_si256 (small, _mm256_cvtepi32_epi64 (quadrant));
    const auto negate =
        _mm256_slli_epi64 (_mm256_and_si256 (_mm256_add_epi64 (n, _mm256_set1_epi64x (1)), _mm256_set1_epi64x (2)), 62);
    const auto signedReduced =
        _mm256_mul_pd (reduced, _mm256_or_pd (_mm256_set1_pd (1.0), _mm256_castsi256_pd (negate)));

    const auto smallMask = _mm256_castsi256_pd (small);
    const auto s = _mm256_blendv_pd (signedReduced, x, smallMask);
    const auto s2 = _mm256_blendv_pd (_mm256_mul_pd (reduced, reduced), _mm256_mul_pd (x, x), smallMask);

    const auto s3 = _mm256_mul_pd (s, s2);
    const auto sinTail =
        mulAdd<fused> (s2, _mm256_set1_pd (-0x1.994eb3774cf24p-13), _mm256_set1_pd (0x1.1107605230bc4p-7));
    const auto s7 = _mm256_mul_pd (s3, s2);
    const auto sinHead = mulAdd<fused> (s3, _mm256_set1_pd (-0x1.555545995a603p-3), s);
    const auto sine = mulAdd<fused> (s7, sinTail, sinHead);

    const auto s4 = _mm256_mul_pd (s2, s2);
    const auto cosTail =
        mulAdd<fused> (s2, _mm256_set1_pd (0x1.99343027bf8c3p-16), _mm256_set1_pd (-0x1.6c087e89a359dp-10));
    const auto cosHead = mulAdd<fused> (s2, _mm256_set1_pd (-0x1.ffffffd0c621cp-2), _mm256_set1_pd (1.0));
    const auto s6 = _mm256_mul_pd (s4, s2);
    const auto cosMiddle = mulAdd<fused> (s4, _mm256_set1_pd (0x1.55553e1068f19p-5), cosHead);
    auto cosine = mulAdd<fused> (s6, cosTail, cosMiddle);
    // The third and fourth quadrants use the negated cosine coefficients: the negated result, exactly.
    cosine = _mm256_xor_pd (cosine,
                            _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_and_si256 (n, _mm256_set1_epi64x (2)), 62)));

    const auto odd =
        _mm256_castsi256_pd (_mm256_sub_epi64 (_mm256_setzero_si256(), _mm256_and_si256 (n, _mm256_set1_epi64x (1))));
    return _mm256_cvtpd_ps (_mm256_blendv_pd (sine, cosine, odd));
}

template <bool fused> GNARLBOX_AVX2_FMA void sinLanes (float* v)
{
    const auto y = _mm256_load_ps (v);
    auto result =
        _mm256_set_m128 (sinHalf<fused> (_mm256_extractf128_ps (y, 1)), sinHalf<fused> (_mm256_castps256_ps128 (y)));
    const auto top = _mm256_and_si256 (_mm256_srli_epi32 (asInts (y), 20), splat (0x7ff));
    result = pick (below (top, 0x398), y, result);
    const auto far = _mm256_movemask_ps (asFloats (above (top, 0x42e)));

    if (far != 0)
    {
        alignas (32) float original[LaneMath::width];
        _mm256_store_ps (original, y);
        _mm256_store_ps (v, result);

        for (int i = 0; i < LaneMath::width; ++i)
            if ((far >> i) & 1)
                v[i] = std::sin (original[i]);
    }
    else
    {
        _mm256_store_ps (v, result);
    }
}

template <bool fused> GNARLBOX_AVX2_FMA void sinFourLanes (float* v)
{
    const auto y = _mm_load_ps (v);
    auto result = sinHalf<fused> (y);
    const auto top = _mm_and_si128 (_mm_srli_epi32 (_mm_castps_si128 (y), 20), _mm_set1_epi32 (0x7ff));
    result = _mm_blendv_ps (result, y, _mm_castsi128_ps (_mm_cmplt_epi32 (top, _mm_set1_epi32 (0x398))));
    const auto far = _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpgt_epi32 (top, _mm_set1_epi32 (0x42e))));

    if (far != 0)
    {
        alignas (16) float original[LaneMath::width / 2];
        _mm_store_ps (original, y);
        _mm_store_ps (v, result);

        for (int i = 0; i < LaneMath::width / 2; ++i)
            if ((far >> i) & 1)
                v[i] = std::sin (original[i]);
    }
    else
    {
        _mm_store_ps (v, result);
    }
}

void sinLanesFused (float* v) { sinLanes<true> (v); }
void sinLanesPlain (float* v) { sinLanes<false> (v); }
void sinFourLanesFused (float* v) { sinFourLanes<true> (v); }
void sinFourLanesPlain (float* v) { sinFourLanes<false> (v); }

// Four of nearSinLanes: x - n pi/2 for the nearest whole n (pi/2 in three parts, the first two short
// enough that their products with n are exact), then the Taylor series of sin or cos to the 15th or
// 16th power by n's parity (truncation under 5e-17 for |r| <= pi/4, rounding a few ulps: far inside
// the bound), signed by its quadrant.
GNARLBOX_AVX2 inline __m256d hornerStep (__m256d r2, __m256d sum, double coefficient)
{
    return _mm256_add_pd (_mm256_set1_pd (coefficient), _mm256_mul_pd (r2, sum));
}

GNARLBOX_AVX2 __m256d nearSinQuarter (__m256d x)
{
    const auto n = _mm256_round_pd (_mm256_mul_pd (x, _mm256_set1_pd (0x1.45f306dc9c883p-1)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    auto r = _mm256_sub_pd (x, _mm256_mul_pd (n, _mm256_set1_pd (0x1.921fb544p+0)));
    r = _mm256_sub_pd (r, _mm256_mul_pd (n, _mm256_set1_pd (0x1.0b4611a6p-34)));
    r = _mm256_sub_pd (r, _mm256_mul_pd (n, _mm256_set1_pd (0x1.3198a2e037073p-69)));
    const auto r2 = _mm256_mul_pd (r, r);

    auto s = _mm256_set1_pd (-0x1.ae7f3e733b81fp-41); // -1/15!
    s = hornerStep (r2, s, 0x1.6124613a86d09p-33);
    s = hornerStep (r2, s, -0x1.ae64567f544e4p-26);
    s = hornerStep (r2, s, 0x1.71de3a556c734p-19);
    s = hornerStep (r2, s, -0x1.a01a01a01a01ap-13);
    s = hornerStep (r2, s, 0x1.1111111111111p-7);
    s = hornerStep (r2, s, -0x1.5555555555555p-3); // -1/3!
    const auto sine = _mm256_add_pd (r, _mm256_mul_pd (_mm256_mul_pd (r, r2), s));

    auto c = _mm256_set1_pd (0x1.ae7f3e733b81fp-45); // 1/16!
    c = hornerStep (r2, c, -0x1.93974a8c07c9dp-37);
    c = hornerStep (r2, c, 0x1.1eed8eff8d898p-29);
    c = hornerStep (r2, c, -0x1.27e4fb7789f5cp-22);
    c = hornerStep (r2, c, 0x1.a01a01a01a01ap-16);
    c = hornerStep (r2, c, -0x1.6c16c16c16c17p-10);
    c = hornerStep (r2, c, 0x1.5555555555555p-5);
    c = hornerStep (r2, c, -0.5);
    const auto cosine = _mm256_add_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (r2, c));

    const auto quadrant = _mm256_cvtepi32_epi64 (_mm256_cvtpd_epi32 (n));
    const auto odd = _mm256_sub_epi64 (_mm256_setzero_si256(), _mm256_and_si256 (quadrant, _mm256_set1_epi64x (1)));
    const auto sign = _mm256_slli_epi64 (_mm256_and_si256 (quadrant, _mm256_set1_epi64x (2)), 62);
    const auto result = _mm256_blendv_pd (sine, cosine, _mm256_castsi256_pd (odd));
    return _mm256_xor_pd (result, _mm256_castsi256_pd (sign));
}

GNARLBOX_AVX2 void nearSinLanes (double* v)
{
    const auto limit = _mm256_set1_pd (0x1p20);
    const auto magnitudeMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    int far = 0;

    for (int half = 0; half < 2; ++half)
    {
        const auto x = _mm256_load_pd (v + 4 * half);
        // Not below 2^20 (NaN included): the library's own sin
        far |= _mm256_movemask_pd (_mm256_cmp_pd (_mm256_and_pd (x, magnitudeMask), limit, _CMP_NLT_UQ)) << (4 * half);
    }

    alignas (32) double original[LaneMath::width];
    if (far != 0)
        std::memcpy (original, v, sizeof (original));

    for (int half = 0; half < 2; ++half)
        _mm256_store_pd (v + 4 * half, nearSinQuarter (_mm256_load_pd (v + 4 * half)));

    if (far != 0)
        for (int i = 0; i < LaneMath::width; ++i)
            if ((far >> i) & 1)
                v[i] = std::sin (original[i]);
}
#endif

#if GNARLBOX_LANES_NEON
// The algorithms of the AVX2 code above on NEON registers: four floats or two doubles each. The engine
// is built with nothing fused, so a product goes into its sum unrounded only where vfmaq_f64 or
// vfmsq_f64 says so: in the sine, as this C library's sinf is built with fused multiply-adds, and in
// the near sines, which are held to a bound rather than to bits.
namespace neon
{
using Floats = float32x4_t;
using Bits = uint32x4_t;
using Ints = int32x4_t;
using Doubles = float64x2_t;

inline Bits splat (uint32_t v) { return vdupq_n_u32 (v); }
inline Ints splatInt (int32_t v) { return vdupq_n_s32 (v); }
inline Floats num (float v) { return vdupq_n_f32 (v); }
inline Doubles number (double v) { return vdupq_n_f64 (v); }
inline Floats asFloats (Bits v) { return vreinterpretq_f32_u32 (v); }
inline Floats asFloats (Ints v) { return vreinterpretq_f32_s32 (v); }
inline Bits asBits (Floats v) { return vreinterpretq_u32_f32 (v); }
inline Ints asInts (Floats v) { return vreinterpretq_s32_f32 (v); }
// mask ? a : b, lane by lane
inline Floats pick (Bits mask, Floats a, Floats b) { return vbslq_f32 (mask, a, b); }
inline Floats add (Floats a, Floats b) { return vaddq_f32 (a, b); }
inline Floats sub (Floats a, Floats b) { return vsubq_f32 (a, b); }
inline Floats mul (Floats a, Floats b) { return vmulq_f32 (a, b); }
inline Floats div (Floats a, Floats b) { return vdivq_f32 (a, b); }
// Adds an exponent (already shifted into place) to the bits of v.
inline Floats scaleBy (Ints exponent, Floats v) { return asFloats (vaddq_s32 (asInts (v), exponent)); }

constexpr Floats splatOf (float v) { return Floats { v, v, v, v }; }
constexpr Bits splatOf (uint32_t v) { return Bits { v, v, v, v }; }
constexpr Doubles splatOf (double v) { return Doubles { v, v }; }

// The constants that take more than one instruction to make come from a table read through an address
// the compiler has to keep in a register: each on its own costs an address computation at every use.
template <typename Table> inline const Table& throughRegister (const Table& table)
{
    auto* address = &table;
    asm("" : "+r"(address));
    return *address;
}

struct TanhConstants
{
    // Limits on the bits of |x| (those of the AVX2 code on |a| = 2|x|, one less in the exponent).
    Bits largestBelowOne, largestUnreduced, firstBeyondLn2, firstNotTiny, largestBelow22;
    Floats invLn2, ln2Hi, ln2Lo, poly[5];
};

alignas (16) constexpr TanhConstants tanhConstants {
    splatOf (0x3f7fffffu),
    splatOf (0x3e317218u),
    splatOf (0x3f051592u),
    splatOf (0x32800000u),
    splatOf (0x41afffffu),
    splatOf (1.4426950216e+00f),
    splatOf (6.9313812256e-01f),
    splatOf (9.0580006145e-06f),
    { splatOf (-3.3333335072e-02f),
      splatOf (1.5873016091e-03f),
      splatOf (-7.9365076090e-05f),
      splatOf (4.0082177293e-06f),
      splatOf (-2.0109921195e-07f) },
};

// tanhLanes of the AVX2 code but for the infinities and NaNs (notFinite, tanhOfNotFinite), with the
// cases of its e^a - 1 that tanh never meets left out: a = 2|x| from 1 on is 2 or more, so k is 3 or
// more; below 1, a = -2|x| is negative, so the reduction by k = +-1 is always by -1.
inline Floats finiteTanh (Floats x)
{
    const auto& k = throughRegister (tanhConstants);
    const auto bits = asBits (x);
    const auto sign = vandq_u32 (bits, splat (0x80000000));
    const auto magnitudeBits = vandq_u32 (bits, splat (0x7fffffff));
    const auto fromOne = vcgtq_u32 (magnitudeBits, k.largestBelowOne);
    const auto a = mul (pick (fromOne, num (2.0f), num (-2.0f)), asFloats (magnitudeBits));

    // e^a - 1: no reduction up to ln2 / 2, by k = -1 up to 1.5 ln2, else by k = a / ln2 + -0.5
    // rounded toward zero (as an integer and, the same value in one step, as a float).
    const auto reduced = vcgtq_u32 (magnitudeBits, k.largestUnreduced);
    const auto nearLn2 = vcltq_u32 (magnitudeBits, k.firstBeyondLn2);
    const auto kScaled = add (mul (k.invLn2, a), pick (fromOne, num (0.5f), num (-0.5f)));
    const auto kInt = vcvtq_s32_f32 (kScaled);
    // a - -1 ln2Hi and -1 ln2Lo are exactly a + ln2Hi and -ln2Lo
    const auto kFloat = pick (nearLn2, num (-1.0f), vrndq_f32 (kScaled));
    const auto hi = sub (a, mul (kFloat, k.ln2Hi));
    const auto lo = mul (kFloat, k.ln2Lo);
    const auto rReduced = sub (hi, lo);
    const auto r = pick (reduced, rReduced, a);
    const auto c = sub (sub (hi, rReduced), lo);

    const auto halfR = mul (num (0.5f), r);
    const auto rr = mul (r, halfR);
    auto poly = mul (rr, k.poly[4]);
    poly = mul (rr, add (k.poly[3], poly));
    poly = mul (rr, add (k.poly[2], poly));
    poly = mul (rr, add (k.poly[1], poly));
    poly = mul (rr, add (k.poly[0], poly));
    const auto r1 = add (num (1.0f), poly);
    const auto t3 = sub (num (3.0f), mul (r1, halfR));
    const auto e = mul (rr, div (sub (r1, t3), sub (num (6.0f), mul (r, t3))));

    // Unreduced; below 2^-25 a itself (the value of the sums there, which only raise inexact).
    const auto unreduced = pick (vcltq_u32 (magnitudeBits, k.firstNotTiny), a, sub (r, sub (mul (r, e), rr)));
    const auto ec = sub (sub (mul (r, sub (e, c)), c), rr);
    const auto byMinusOne = sub (mul (num (0.5f), sub (r, ec)), num (0.5f));
    // k added to the exponent three ways: from 3 to 22, from 23 to 56, and beyond (k of -2 and -3
    // too, which the unsigned comparison counts as beyond).
    const auto exponentK = vshlq_n_s32 (kInt, 23);
    const auto ecLessR = sub (ec, r);
    // 0x1000000 >> k: a negative count shifts right
    const auto oneLessTwoToMinusK =
        asFloats (vsubq_u32 (splat (0x3f800000), vshlq_u32 (splat (0x1000000), vnegq_s32 (kInt))));
    const auto lowK = scaleBy (exponentK, sub (oneLessTwoToMinusK, ecLessR));
    const auto twoToMinusK = asFloats (vshlq_n_s32 (vsubq_s32 (splatInt (0x7f), kInt), 23));
    const auto highK = scaleBy (exponentK, add (sub (r, add (ec, twoToMinusK)), num (1.0f)));
    const auto farK = sub (scaleBy (exponentK, sub (num (1.0f), ecLessR)), num (1.0f));
    auto t = pick (vcltq_s32 (kInt, splatInt (23)), lowK, highK);
    t = pick (vcgtq_u32 (vreinterpretq_u32_s32 (kInt), splat (56)), farK, t);
    t = pick (reduced, pick (nearLn2, byMinusOne, t), unreduced);

    // 1 - 2 / (t + 2) from 1 on, 0 - t / (t + 2) below (t is not 0 there, so that is -t / (t + 2));
    // 1 from 22 on.
    const auto quotient = div (pick (fromOne, num (2.0f), t), add (t, num (2.0f)));
    auto z = sub (asFloats (vandq_u32 (fromOne, asBits (num (1.0f)))), quotient);
    z = pick (vcgtq_u32 (magnitudeBits, k.largestBelow22), num (1.0f), z);
    z = asFloats (veorq_u32 (asBits (z), sign));

    // Below 2^-55 x (1 + x), which for 0 is x itself.
    return pick (vcltq_u32 (magnitudeBits, splat (0x24000000)), mul (x, add (num (1.0f), x)), z);
}

inline Bits notFinite (Floats x) { return vcgtq_u32 (vandq_u32 (asBits (x), splat (0x7fffffff)), splat (0x7f7fffff)); }

// 1 / x + 1, or 1 / x - 1 where the sign bit is set
inline Floats tanhOfNotFinite (Floats x)
{
    const auto reciprocal = div (num (1.0f), x);
    return pick (vreinterpretq_u32_s32 (vshrq_n_s32 (asInts (x), 31)),
                 sub (reciprocal, num (1.0f)),
                 add (reciprocal, num (1.0f)));
}

void tanhLanes (float* v)
{
    const auto low = vld1q_f32 (v), high = vld1q_f32 (v + 4);
    auto lowTanh = finiteTanh (low), highTanh = finiteTanh (high);
    const auto lowOdd = notFinite (low), highOdd = notFinite (high);

    if (vmaxvq_u32 (vorrq_u32 (lowOdd, highOdd)) != 0)
    {
        lowTanh = pick (lowOdd, tanhOfNotFinite (low), lowTanh);
        highTanh = pick (highOdd, tanhOfNotFinite (high), highTanh);
    }

    vst1q_f32 (v, lowTanh);
    vst1q_f32 (v + 4, highTanh);
}

struct SinConstants
{
    Doubles toQuadrants, halfPi, sine[3], cosine[4];
};

alignas (16) constexpr SinConstants sinConstants {
    splatOf (0x1.45F306DC9C883p-1),
    splatOf (0x1.921FB54442D18p0),
    { splatOf (-0x1.555545995a603p-3), splatOf (0x1.1107605230bc4p-7), splatOf (-0x1.994eb3774cf24p-13) },
    { splatOf (-0x1.ffffffd0c621cp-2),
      splatOf (0x1.55553e1068f19p-5),
      splatOf (-0x1.6c087e89a359dp-10),
      splatOf (0x1.99343027bf8c3p-16) },
};

// The AVX2 sinHalf's fused variant on two of its lanes, but for the quadrant n, which this C
// library's sinf rounds half away from zero from x 2/pi (round and lround) where the x86-64 one
// truncates a scaled product. Its sine is odd in the reduced argument and its cosine even, so each
// quadrant's sign goes on at the end, exactly: the library negates the argument of the sine where n & 3
// is 2 and the cosine's coefficients where it is 3. small: the lanes below 0.75, which take no reduction.
inline Doubles sinOfTwo (Doubles x, uint64x2_t small)
{
    const auto& k = throughRegister (sinConstants);
    const auto scaled = vmulq_f64 (x, k.toQuadrants);
    const auto reduced = vfmsq_f64 (x, vrndaq_f64 (scaled), k.halfPi);
    const auto n = vbicq_u64 (vreinterpretq_u64_s64 (vcvtaq_s64_f64 (scaled)), small);
    const auto s = vbslq_f64 (small, x, reduced);
    const auto s2 = vmulq_f64 (s, s);

    const auto s3 = vmulq_f64 (s, s2);
    const auto sinTail = vfmaq_f64 (k.sine[1], s2, k.sine[2]);
    const auto s7 = vmulq_f64 (s3, s2);
    const auto sinHead = vfmaq_f64 (s, s3, k.sine[0]);
    const auto sine = vfmaq_f64 (sinHead, s7, sinTail);

    const auto s4 = vmulq_f64 (s2, s2);
    const auto cosTail = vfmaq_f64 (k.cosine[2], s2, k.cosine[3]);
    const auto cosHead = vfmaq_f64 (number (1.0), s2, k.cosine[0]);
    const auto s6 = vmulq_f64 (s4, s2);
    const auto cosMiddle = vfmaq_f64 (cosHead, s4, k.cosine[1]);
    const auto cosine = vfmaq_f64 (cosMiddle, s6, cosTail);

    const auto result = vbslq_f64 (vtstq_u64 (n, vdupq_n_u64 (1)), cosine, sine);
    const auto negative = vshlq_n_u64 (vandq_u64 (n, vdupq_n_u64 (2)), 62);
    return vreinterpretq_f64_u64 (veorq_u64 (vreinterpretq_u64_f64 (result), negative));
}

// Four float sines; lanes from 120 on (and the non-finite ones) are left for the C library: far.
inline Floats sinOfFour (Floats y, Bits& far)
{
    const auto top = vandq_u32 (vshrq_n_u32 (asBits (y), 20), splat (0x7ff));
    const auto small = vreinterpretq_s32_u32 (vcltq_u32 (top, splat (0x3f4)));
    const auto low =
        sinOfTwo (vcvt_f64_f32 (vget_low_f32 (y)), vreinterpretq_u64_s64 (vmovl_s32 (vget_low_s32 (small))));
    const auto high = sinOfTwo (vcvt_high_f64_f32 (y), vreinterpretq_u64_s64 (vmovl_high_s32 (small)));
    far = vcgtq_u32 (top, splat (0x42e));
    return pick (vcltq_u32 (top, splat (0x398)), y, vcvt_high_f32_f64 (vcvt_f32_f64 (low), high));
}

template <std::size_t count> void sinLanesOf (float* v)
{
    Floats y[count], result[count];
    Bits far[count], anyFar = splat (0);

    for (std::size_t i = 0; i < count; ++i)
    {
        y[i] = vld1q_f32 (v + 4 * i);
        result[i] = sinOfFour (y[i], far[i]);
        anyFar = vorrq_u32 (anyFar, far[i]);
    }

    for (std::size_t i = 0; i < count; ++i)
        vst1q_f32 (v + 4 * i, result[i]);

    if (vmaxvq_u32 (anyFar) != 0)
        for (std::size_t i = 0; i < count; ++i)
        {
            alignas (16) float original[4];
            alignas (16) uint32_t isFar[4];
            vst1q_f32 (original, y[i]);
            vst1q_u32 (isFar, far[i]);

            for (std::size_t j = 0; j < 4; ++j)
                if (isFar[j] != 0)
                    v[4 * i + j] = std::sin (original[j]);
        }
}

void sinLanes (float* v) { sinLanesOf<2> (v); }
void sinFourLanes (float* v) { sinLanesOf<1> (v); }

struct NearSinConstants
{
    Doubles toQuadrants, halfPiHigh, halfPiLow;
    // The Taylor series of sin r / r - 1 and cos r in r^2, from the highest power down.
    Doubles sine[7], cosine[8];
};

alignas (16) constexpr NearSinConstants nearSinConstants {
    splatOf (0x1.45f306dc9c883p-1),
    splatOf (0x1.921fb54442d18p+0),
    splatOf (0x1.1a62633145c07p-54),
    { splatOf (-0x1.ae7f3e733b81fp-41), // -1/15!
      splatOf (0x1.6124613a86d09p-33),
      splatOf (-0x1.ae64567f544e4p-26),
      splatOf (0x1.71de3a556c734p-19),
      splatOf (-0x1.a01a01a01a01ap-13),
      splatOf (0x1.1111111111111p-7),
      splatOf (-0x1.5555555555555p-3) }, // -1/3!
    { splatOf (0x1.ae7f3e733b81fp-45),   // 1/16!
      splatOf (-0x1.93974a8c07c9dp-37),
      splatOf (0x1.1eed8eff8d898p-29),
      splatOf (-0x1.27e4fb7789f5cp-22),
      splatOf (0x1.a01a01a01a01ap-16),
      splatOf (-0x1.6c16c16c16c17p-10),
      splatOf (0x1.5555555555555p-5),
      splatOf (-0.5) },
};

// nearSinQuarter of the AVX2 code on two lanes, with fused multiply-adds (pi/2 in two parts is then
// enough for the reduction): the near sines are held to their bound, not to any library's bits.
inline Doubles nearSinOfTwo (Doubles x)
{
    const auto& k = throughRegister (nearSinConstants);
    const auto n = vrndnq_f64 (vmulq_f64 (x, k.toQuadrants));
    const auto r = vfmsq_f64 (vfmsq_f64 (x, n, k.halfPiHigh), n, k.halfPiLow);
    const auto r2 = vmulq_f64 (r, r);

    auto s = k.sine[0];
    for (std::size_t i = 1; i < 7; ++i)
        s = vfmaq_f64 (k.sine[i], r2, s);
    const auto sine = vfmaq_f64 (r, vmulq_f64 (r, r2), s);

    auto c = k.cosine[0];
    for (std::size_t i = 1; i < 8; ++i)
        c = vfmaq_f64 (k.cosine[i], r2, c);
    const auto cosine = vfmaq_f64 (number (1.0), r2, c);

    // The cosine in odd quadrants, negated in the third and fourth.
    const auto quadrant = vreinterpretq_u64_s64 (vcvtq_s64_f64 (n));
    const auto result = vbslq_f64 (vtstq_u64 (quadrant, vdupq_n_u64 (1)), cosine, sine);
    const auto negative = vshlq_n_u64 (vandq_u64 (quadrant, vdupq_n_u64 (2)), 62);
    return vreinterpretq_f64_u64 (veorq_u64 (vreinterpretq_u64_f64 (result), negative));
}

void nearSinLanes (double* v)
{
    constexpr std::size_t pairs = LaneMath::width / 2;
    const auto limit = number (0x1p20);
    Doubles x[pairs];
    auto allNear = vdupq_n_u64 (~0ull);

    for (std::size_t i = 0; i < pairs; ++i)
    {
        x[i] = vld1q_f64 (v + 2 * i);
        // Not below 2^20 (NaN included): the library's own sin
        allNear = vandq_u64 (allNear, vcaltq_f64 (x[i], limit));
    }

    for (std::size_t i = 0; i < pairs; ++i)
        vst1q_f64 (v + 2 * i, nearSinOfTwo (x[i]));

    if (vminvq_u32 (vreinterpretq_u32_u64 (allNear)) == 0)
        for (std::size_t i = 0; i < pairs; ++i)
        {
            alignas (16) double original[2];
            vst1q_f64 (original, x[i]);

            for (std::size_t j = 0; j < 2; ++j)
                if (! (std::abs (original[j]) < 0x1p20))
                    v[2 * i + j] = std::sin (original[j]);
        }
}

} // namespace neon
#endif

// Eight values through a function of four, for the checks.
template <LaneMath::Function four> void inFours (float* v)
{
    four (v);
    four (v + LaneMath::width / 2);
}

// The only float inputs (all 2^32 tried) whose sines differ between the fused and the plain lane code:
// where the C library's answers tell which of its two sinf variants it runs.
constexpr uint32_t fusingShows[] = { 0x4255b0a9, 0x42a35c07, 0x42a35d44, 0x42a97360, 0x42cf5854, 0x42e87a55,
                                     0xc255b0a9, 0xc2a35c07, 0xc2a35d44, 0xc2a97360, 0xc2cf5854, 0xc2e87a55 };
constexpr uint32_t fusingShowCount = sizeof (fusingShows) / sizeof (fusingShows[0]);

// Inputs on which candidate lane code must agree with its reference before it is used: those above,
// the engine's working range densely, then bit patterns spread over all floats.
bool agreesWith (LaneMath::Function lanes, float (*reference) (float))
{
    alignas (32) float values[LaneMath::width];
    float inputs[LaneMath::width];

    for (uint32_t i = 0; i < 8192; i += LaneMath::width)
    {
        for (int j = 0; j < LaneMath::width; ++j)
        {
            const auto index = i + (uint32_t) j;
            uint32_t bits = index < fusingShowCount ? fusingShows[index] : index * 2654435761u;
            float spread;
            std::memcpy (&spread, &bits, sizeof (spread));
            inputs[j] = index >= fusingShowCount && index < 4096 ? -12.0f + 24.0f * (float) index / 4096.0f : spread;
            values[j] = inputs[j];
        }

        lanes (values);

        for (int j = 0; j < LaneMath::width; ++j)
        {
            const auto expected = reference (inputs[j]);
            if (std::memcmp (&expected, &values[j], sizeof (expected)) != 0)
                return false;
        }
    }

    return true;
}

float librarySin (float v) { return std::sin (v); }

// Whether the near sines keep well inside their bound of the library's sines on the engine's
// range (a dense sweep of [-16, 16]) and on spread bit patterns.
bool nearToLibrary (LaneMath::DoubleFunction near)
{
    alignas (32) double values[LaneMath::width];
    double inputs[LaneMath::width];

    for (uint32_t i = 0; i < 16384; i += LaneMath::width)
    {
        for (int j = 0; j < LaneMath::width; ++j)
        {
            const auto index = i + (uint32_t) j;
            auto bits = (uint64_t) index * 0x9e3779b97f4a7c15u;
            double spread;
            std::memcpy (&spread, &bits, sizeof (spread));
            inputs[j] = index < 12288 ? -16.0 + 32.0 * (double) index / 12288.0 : spread;
            values[j] = inputs[j];
        }

        near (values);

        for (int j = 0; j < LaneMath::width; ++j)
        {
            const auto expected = std::sin (inputs[j]);
            const auto same = std::memcmp (&expected, &values[j], sizeof (expected)) == 0;
            if (! same && ! (std::abs (values[j] - expected) <= LaneMath::nearSinError / 64))
                return false;
        }
    }

    return true;
}

LaneMath choose()
{
    LaneMath math = LaneMath::scalar();

#if GNARLBOX_LANES_X86
    if (! __builtin_cpu_supports ("avx2"))
        return math;

    if (agreesWith (tanhLanes, LaneMath::tanhOfOne))
    {
        math.tanh = tanhLanes;
        math.tanhName = "avx2";
    }

#if defined(__GLIBC__)
    // The sin lane code follows this C library release's algorithms, checked over every float input.
    if (std::strcmp (gnu_get_libc_version(), "2.36") != 0)
        return math;

    if (nearToLibrary (nearSinLanes))
        math.nearSin = nearSinLanes;

    // The library fuses in sinf where the CPU has FMA and AVX2 and nothing turned them off: ask it.
    if (__builtin_cpu_supports ("fma") && agreesWith (sinLanesFused, librarySin))
    {
        math.sin = sinLanesFused;
        math.sinName = "avx2 fused";

        if (agreesWith (inFours<sinFourLanesFused>, librarySin))
            math.sinOfFour = sinFourLanesFused;
    }
    else if (agreesWith (sinLanesPlain, librarySin))
    {
        math.sin = sinLanesPlain;
        math.sinName = "avx2";

        if (agreesWith (inFours<sinFourLanesPlain>, librarySin))
            math.sinOfFour = sinFourLanesPlain;
    }
#endif
#endif

#if GNARLBOX_LANES_NEON && defined(__GLIBC__)
    if (std::strcmp (gnu_get_libc_version(), "2.36") != 0)
        return math;

    if (nearToLibrary (neon::nearSinLanes))
        math.nearSin = neon::nearSinLanes;

    if (agreesWith (neon::tanhLanes, LaneMath::tanhOfOne))
    {
        math.tanh = neon::tanhLanes;
        math.tanhName = "neon";
    }

    if (agreesWith (neon::sinLanes, librarySin))
    {
        math.sin = neon::sinLanes;
        math.sinName = "neon fused";

        if (agreesWith (inFours<neon::sinFourLanes>, librarySin))
            math.sinOfFour = neon::sinFourLanes;
    }
#endif

    return math;
}
} // namespace

const LaneMath& LaneMath::scalar()
{
    static const LaneMath math { scalarTanh, scalarSin, scalarSinOfFour, scalarNearSin, "scalar", "scalar" };
    return math;
}

const LaneMath& LaneMath::best()
{
    static const LaneMath math = choose();
    return math;
}
