#pragma once

// Float tanh and sin for eight values at once, each lane returning exactly the bits that the C
// library's tanhf and sinf return for that input, in every floating-point mode the engine runs in
// (with or without flush-to-zero and denormals-are-zero).
//
// The C library picks its own code paths by CPU (and GLIBC_TUNABLES), so the lane code is chosen at
// start-up the same way: from the CPU's features, the library's version and its answers on a probe set.
// Where no lane code is known to match, the functions call tanhf and sinf lane by lane.
class LaneMath
{
public:
    static constexpr int width = 8;

    // In place on width values; values must be aligned to 32 bytes.
    using Function = void (*) (float* values);

    Function tanh;
    Function sin;
    const char* tanhName;
    const char* sinName;

    // The fastest exact functions for this process; worked out on the first call (not real-time safe),
    // the same object after that.
    static const LaneMath& best();
    // tanhf and sinf lane by lane: the reference, and what best() falls back to.
    static const LaneMath& scalar();

    // Whether either function has lane code here, rather than calling the C library lane by lane.
    bool hasLaneCode() const { return tanh != scalar().tanh || sin != scalar().sin; }
};
