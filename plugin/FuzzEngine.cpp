#include "FuzzEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double minimumRate = 8000.0;
constexpr double maximumRate = 768000.0;

// NaN gives 0, the infinities their bound.
float clampUnit (float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Output level in dB; NaN gives 0 dB.
float clampLevel (float v)
{
    if (std::isnan (v))
        return 0.0f;

    return std::min (std::max (v, -24.0f), 0.0f);
}

float finiteOrZero (float v) { return std::isfinite (v) ? v : 0.0f; }
} // namespace

FuzzEngine::FuzzEngine()
{
    for (auto& slot : scope)
        slot.store (0.0f, std::memory_order_relaxed);
}

FuzzEngine::~FuzzEngine() = default;

void FuzzEngine::prepare (double rate)
{
    // A rate that is not finite counts as the minimum; absurd rates would allocate without bound.
    sampleRate = std::isfinite (rate) ? std::min (std::max (rate, minimumRate), maximumRate) : minimumRate;

    const auto length = static_cast<size_t> (std::floor (sampleRate * 0.12)) + 8;

    for (auto& line : delayLines)
        line.assign (length, 0.0f);

    // 7 ms control glide
    const auto r = static_cast<float> (sampleRate * 0.007);
    smoothingCoeff = 1.0f - std::exp (-1.0f / r);

    reset();
    smoothed = Controls {};
}

void FuzzEngine::clearChain()
{
    channels = {};

    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);

    writeIndex = 0;
}

void FuzzEngine::reset()
{
    clearChain();

    clock = 0;
    fade = 0;
    diveAmount = 0;
    scopeIndex = 0;
    scopeCounter = 0;
    active = false;

    attackCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.0006)));
    releaseCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.07)));
    dcPole = static_cast<float> (std::exp (-138.230076754 / sampleRate)); // 22 Hz

    wetLevel.store (0.0f, std::memory_order_release);
    oscFrequency.store (0.0f, std::memory_order_release);

    for (auto& slot : scope)
        slot.store (0.0f, std::memory_order_release);
}

void FuzzEngine::smoothControls (const Controls& controls)
{
    const auto glide = [k = smoothingCoeff] (float& v, float target) { v = v + k * (target - v); };

    glide (smoothed.x, clampUnit (controls.x));
    glide (smoothed.y, clampUnit (controls.y));
    glide (smoothed.fuzz, clampUnit (controls.fuzz));
    glide (smoothed.starve, clampUnit (controls.starve));
    glide (smoothed.gate, clampUnit (controls.gate));
    glide (smoothed.howl, clampUnit (controls.howl));
    glide (smoothed.sub, clampUnit (controls.sub));
    glide (smoothed.motion, clampUnit (controls.motion));
    glide (smoothed.mix, clampUnit (controls.mix));
    glide (smoothed.output, clampLevel (controls.output));
    glide (diveAmount, controls.dive ? 1.0f : 0.0f);
}

std::array<float, 2> FuzzEngine::process (std::array<float, 2> in, const Controls& controls)
{
    // A host that processes before preparing gets its signal back untouched.
    if (delayLines[0].empty())
        return in;

    in[0] = finiteOrZero (in[0]);
    in[1] = finiteOrZero (in[1]);

    // 4 ms engage ramp
    const auto step = 1.0f / static_cast<float> (sampleRate * 0.004);
    fade = std::min (std::max (controls.engage ? fade + step : fade - step, 0.0f), 1.0f);

    if (fade == 0.0f && ! controls.engage)
    {
        // The first idle sample after playing clears the chain once, so the next engage starts from silence.
        if (active)
        {
            clearChain();
            active = false;
        }

        wetLevel.store (0.0f, std::memory_order_release);
        return in;
    }

    active = true;
    smoothControls (controls);

    std::array<float, 2> out {};
    const auto m = smoothed.mix * fade;

    for (size_t c = 0; c < 2; ++c)
        out[c] = std::min (std::max (in[c] * (1.0f - m), -1.0f), 1.0f);

    if (++scopeCounter == scopeSize)
    {
        scopeCounter = 0;
        scope[scopeIndex].store (out[0], std::memory_order_release);
        scopeIndex = (scopeIndex + 1) % scopeSize;
    }

    wetLevel.store (0.0f, std::memory_order_release);
    return out;
}
