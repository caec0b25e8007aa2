#pragma once

// Float tanh and sin for eight values at once. The tanh is the engine's own (tanhOfOne below, the
// algorithm of glibc 2.36's tanhf on x86-64, which it matches on every input): every lane returns its
// bits, on every machine. Each sin lane returns exactly the bits of the C library's sinf for that
// input. Both hold in every floating-point mode the engine runs in (with or without flushing denormals).
//
// The C library picks its own sinf code by CPU (and GLIBC_TUNABLES), so the lane code is chosen at
// start-up the same way: from the CPU's features, the library's version and its answers on a probe set.
// Where no lane code is known to match, the functions take tanhOfOne and sinf lane by lane.
#include <cstdint>
#include <cstring>

class LaneMath
{
public:
    static constexpr int width = 8;

    // In place on width values; values must be aligned to 32 bytes.
    using Function = void (*) (float* values);

    // In place on width doubles, aligned to 32 bytes.
    using DoubleFunction = void (*) (double* values);

    Function tanh;
    Function sin;
    // sin on the first four values only (the others are left as they are), for one channel's sub-steps.
    Function sinOfFour;
    // sin in double, each lane within nearSinError of the C library's sin (whose own error is at
    // most an ulp), but not its bits: for sines that are rounded to float, where the bound shows
    // whether that rounding is sure to be the one the library's value would give. Lanes of 2^20 and
    // more, infinities and NaN come from the library itself.
    DoubleFunction nearSin;
    static constexpr double nearSinError = 0x1p-42;
    const char* tanhName;
    const char* sinName;

    // The engine's tanh for one value, inline. Compile with the engine's floating-point rules
    // (nothing fused).
    static float tanhOfOne (float x);

    // The fastest exact functions for this process; worked out on the first call (not real-time safe),
    // the same object after that.
    static const LaneMath& best();
    // tanhOfOne and sinf lane by lane: the reference, and what best() falls back to.
    static const LaneMath& scalar();

    // Whether either function has lane code here, rather than calling the C library lane by lane.
    bool hasLaneCode() const { return tanh != scalar().tanh || sin != scalar().sin; }
};

inline float LaneMath::tanhOfOne (float x)
{
    const auto asBits = [] (float v)
    {
        uint32_t u;
        std::memcpy (&u, &v, sizeof (u));
        return u;
    };
    const auto asFloat = [] (uint32_t u)
    {
        float v;
        std::memcpy (&v, &u, sizeof (v));
        return v;
    };
    const auto bits = asBits (x);
    const auto magnitudeBits = bits & 0x7fffffffu;
    const auto negative = (bits >> 31) != 0;

    if (magnitudeBits >= 0x7f800000u)
        return negative ? 1.0f / x - 1.0f : 1.0f / x + 1.0f;

    if (magnitudeBits == 0)
        return x;

    if (magnitudeBits < 0x24000000u)
        return x * (1.0f + x);

    float z;

    if (magnitudeBits >= 0x41b00000u)
    {
        z = 1.0f - 1.0e-30f;
    }
    else
    {
        // e^a - 1 for a = 2|x| from 1 on, a = -2|x| below, as in expm1ForTanh (LaneMath.cpp).
        const auto fromOne = magnitudeBits >= 0x3f800000u;
        const auto a = fromOne ? 2.0f * asFloat (magnitudeBits) : -2.0f * asFloat (magnitudeBits);
        const auto aBits = asBits (a) & 0x7fffffffu;
        const auto aNegative = ! fromOne;
        float r = a, c = 0.0f, t;
        int k = 0;

        if (aBits > 0x3eb17218u)
        {
            float hi, lo;

            if (aBits < 0x3f851592u)
            {
                hi = aNegative ? a + 6.9313812256e-01f : a - 6.9313812256e-01f;
                lo = aNegative ? -9.0580006145e-06f : 9.0580006145e-06f;
                k = aNegative ? -1 : 1;
            }
            else
            {
                k = static_cast<int> (1.4426950216e+00f * a + (aNegative ? -0.5f : 0.5f));
                const auto kf = static_cast<float> (k);
                hi = a - kf * 6.9313812256e-01f;
                lo = kf * 9.0580006145e-06f;
            }

            r = hi - lo;
            c = (hi - r) - lo;
        }
        else if (aBits < 0x33000000u)
        {
            t = a - ((1.0e+30f + a) - (1.0e+30f + a));
            const auto q = -t / (t + 2.0f);
            return negative ? -q : q;
        }

        const auto halfR = 0.5f * r;
        const auto rr = r * halfR;
        const auto r1 =
            1.0f
            + rr
                  * (-3.3333335072e-02f
                     + rr
                           * (1.5873016091e-03f
                              + rr * (-7.9365076090e-05f + rr * (4.0082177293e-06f + rr * -2.0109921195e-07f))));
        const auto t3 = 3.0f - r1 * halfR;
        auto e = rr * ((r1 - t3) / (6.0f - r * t3));

        if (k == 0)
        {
            t = r - (r * e - rr);
        }
        else
        {
            e = r * (e - c) - c;
            e = e - rr;

            if (k == -1)
                t = 0.5f * (r - e) - 0.5f;
            else if (k == 1)
                t = r < -0.25f ? -2.0f * (e - (r + 0.5f)) : 1.0f + 2.0f * (r - e);
            else if (k <= -2 || k > 56)
                t = asFloat (asBits (1.0f - (e - r)) + (static_cast<uint32_t> (k) << 23)) - 1.0f;
            else if (k < 23)
                t = asFloat (asBits (asFloat (0x3f800000u - (0x1000000u >> k)) - (e - r))
                             + (static_cast<uint32_t> (k) << 23));
            else
                t = asFloat (asBits ((r - (e + asFloat ((0x7fu - static_cast<uint32_t> (k)) << 23))) + 1.0f)
                             + (static_cast<uint32_t> (k) << 23));
        }

        z = fromOne ? 1.0f - 2.0f / (t + 2.0f) : -t / (t + 2.0f);
    }

    return negative ? -z : z;
}
