#include "FuzzEngine.h"

#include "LaneMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double minimumRate = 8000.0;
constexpr double maximumRate = 768000.0;
constexpr double twoPi = 6.283185307179586476925286766559;

enum Mode
{
    velcro,
    radio,
    swarm,
    blackout
};

// Below the first mode counts as Velcro, above the last as Blackout.
int modeOf (int32_t mode)
{
    if (mode < radio)
        return velcro;

    return mode > blackout ? blackout : static_cast<int> (mode);
}

// NaN gives 0, the infinities their bound.
float clampUnit (float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Output level in dB; NaN gives 0 dB.
float clampLevel (float v)
{
    if (std::isnan (v))
        return 0.0f;

    return std::min (std::max (v, -24.0f), 0.0f);
}

float clamp (float v, float low, float high) { return std::min (std::max (v, low), high); }

float finiteOrZero (float v) { return std::isfinite (v) ? v : 0.0f; }

// The engine's own tanh, never the platform's tanhf: C libraries round it differently (aarch64's
// glibc fuses its steps), and the engine sounds the same on every machine.
inline float tanhOf (float v) { return LaneMath::tanhOfOne (v); }

// Far above any real signal, so that nothing a player sends is changed, and low enough that a single
// wild sample lifts the envelope (and with it the sag) only as far as its normal release recovers
// from in a fraction of a second: an unbounded one would mute the effect for seconds.
constexpr float inputBound = 64.0f;

float bounded (float v) { return clamp (v, -inputBound, inputBound); }
} // namespace

FuzzEngine::FuzzEngine() : laneMath (&LaneMath::best()), inLanes (laneMath->hasLaneCode())
{
    for (auto& slot : scope)
        slot.store (0.0f, std::memory_order_relaxed);
}

FuzzEngine::~FuzzEngine() = default;

void FuzzEngine::useReferencePath (bool reference) { inLanes = ! reference && laneMath->hasLaneCode(); }

void FuzzEngine::prepare (double rate)
{
    // A rate that is not finite counts as the minimum; absurd rates would allocate without bound.
    sampleRate = std::isfinite (rate) ? std::min (std::max (rate, minimumRate), maximumRate) : minimumRate;

    const auto length = static_cast<std::size_t> (std::floor (sampleRate * 0.12)) + 8; // 120 ms

    for (auto& line : delayLines)
        line.assign (length, 0.0f);

    longestDelay = static_cast<float> (length - 2);

    rates = RateConstants::of (sampleRate);
    reset();
    smoothed = Controls {};
}

FuzzEngine::RateConstants FuzzEngine::RateConstants::of (double sampleRate)
{
    RateConstants k;
    // 7 ms control glide
    const auto r = static_cast<float> (sampleRate * 0.007);
    k.smoothingCoeff = 1.0f - std::exp (-1.0f / r);
    k.attackCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.0006)));
    k.releaseCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.07)));
    k.dcPole = static_cast<float> (std::exp (-138.230076754 / sampleRate)); // 22 Hz

    k.fadeStep = 1.0f / static_cast<float> (sampleRate * 0.004); // 4 ms engage ramp
    k.samplePeriod = 1.0 / sampleRate;
    k.oversampledRate = 4.0 * sampleRate;
    k.rateAsFloat = static_cast<float> (sampleRate);
    k.frequencyCeiling = static_cast<float> (0.15 * sampleRate);
    k.gateOpenCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.001)));
    k.gateCloseCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.012)));

    // Decimation low-pass at 0.2 of the rate, at most 10 kHz, running at four times the rate
    const auto cutoff = std::min (0.2 * sampleRate, 10000.0);
    k.lowpassCoeff = static_cast<float> (1.0 - std::exp (-twoPi * cutoff / (4.0 * sampleRate)));
    return k;
}

void FuzzEngine::finishLineWrite()
{
    if (lineWrite.pending)
    {
        const auto v = lineWrite.argument;
        delayLines[0][lineWrite.index] = tanhOf (v);
        lineWrite.pending = false;
    }
}

void FuzzEngine::clearChain()
{
    channels = {};
    lineWrite.pending = false;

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

    wetLevel.store (0.0f, std::memory_order_release);
    oscFrequency.store (0.0f, std::memory_order_release);

    for (auto& slot : scope)
        slot.store (0.0f, std::memory_order_release);
}

void FuzzEngine::smoothControls (const Controls& controls)
{
    const auto glide = [k = rates.smoothingCoeff] (float& v, float target) { v = v + k * (target - v); };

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

// Values derived once per sample from the smoothed controls, shared by both channel passes.
struct FuzzEngine::Frame
{
    int mode;
    float sagAmount, threshold, span, outputGain, baseFrequency;
    float injectionLevel, injectionScale, bias, biasOffset, foldGain, foldedShare, cleanShare;
    float delayReturn, feedbackSend, crushRate, crushLevels;
    float drive, gain, chopGain;
    std::size_t read0, read1; // delay read taps, the same for both lines
    float readFraction;       // weight of read1
    std::size_t write;        // where this sample goes in the lines
    // The sample's own clock and smoothed values, for when the next sample is begun before this one ends.
    double clock;
    float howl, sub, motion, diveAmount, wetShare;
};

FuzzEngine::PassResult
FuzzEngine::channelPass (std::size_t c, float input, const Frame& frame, const Controls& controls)
{
    auto& ch = channels[c];
    auto& line = delayLines[c];
    const auto& s = smoothed;

    // Envelope follower and gate
    const auto magnitude = std::abs (input);
    const auto envelopeCoeff = magnitude > ch.envelope ? rates.attackCoeff : rates.releaseCoeff;
    ch.envelope = ch.envelope + envelopeCoeff * (magnitude - ch.envelope);

    const auto openness = clamp ((ch.envelope - frame.threshold) / frame.span, 0.0f, 1.0f);
    const auto gateCoeff =
        openness > ch.gateGain ? rates.gateOpenCoeff : rates.gateCloseCoeff; // 1 ms open, 12 ms close
    ch.gateGain = ch.gateGain + gateCoeff * (openness - ch.gateGain);

    // Oscillator frequency with dive, drift (the channels drift at different rates) and clamp
    const auto drift = static_cast<float> (std::sin ((4.7 + 0.43 * static_cast<double> (c)) * clock));
    auto frequency = frame.baseFrequency * (1.0f - 0.965f * diveAmount) * (1.0f + 0.075f * s.motion * drift);

    if (frequency > rates.frequencyCeiling)
        frequency = rates.frequencyCeiling;

    if (frequency < 8.0f)
        frequency = 8.0f;

    const auto delayed = line[frame.read0] * (1.0f - frame.readFraction) + line[frame.read1] * frame.readFraction;

    // Fuzz core, four times oversampled on a linearly interpolated input
    const auto injectionGate = controls.free ? 1.0f : ch.gateGain;
    const auto sag = std::max (1.0f - frame.sagAmount * (std::min (2.0f * ch.envelope, 0.4f) + 0.5f), 0.12f);
    const auto divisor = 1.0f + 5.0f * frame.sagAmount * ch.envelope;
    const auto returned = frame.delayReturn * delayed;
    const auto diff = input - ch.lastInput;
    const auto increment = static_cast<double> (frequency) * twoPi / rates.oversampledRate;
    const auto modulation = 0.8 * static_cast<double> (delayed);
    auto& lp = ch.lowpass;
    auto phase = ch.phase;
    double phaseSine = 0; // sin (phase) of the last sub-step, reused by the free-run tone and Swarm

    for (int k = 1; k <= 4; ++k)
    {
        phase += increment;

        if (phase >= twoPi)
            phase -= twoPi;

        // The delayed signal phase-modulates the second harmonic.
        phaseSine = std::sin (phase);
        const auto osc = static_cast<float> (phaseSine + 0.25 * std::sin (2.0 * phase + modulation));
        const auto u = ch.lastInput + (static_cast<float> (k) * diff) * 0.25f;
        const auto e =
            (u + returned * s.howl) + s.howl * osc * frame.injectionLevel * injectionGate * frame.injectionScale;
        const auto s1 = tanhOf (e * frame.drive * sag + frame.bias);
        const auto s2 = tanhOf (frame.gain * (s1 - frame.biasOffset) / divisor);
        const auto y = s2 * frame.cleanShare + frame.foldedShare * std::sin (frame.foldGain * s2);

        lp[0] = lp[0] + rates.lowpassCoeff * (y - lp[0]);
        lp[1] = lp[1] + rates.lowpassCoeff * (lp[0] - lp[1]);
        lp[2] = lp[2] + rates.lowpassCoeff * (lp[1] - lp[2]);
        lp[3] = lp[3] + rates.lowpassCoeff * (lp[2] - lp[3]);
    }

    ch.phase = phase;
    ch.lastInput = input;

    // Sub-octave divider: flips on upward zero crossings while the envelope is above the threshold
    if (ch.crossingInput <= 0.0f && input > 0.0f && ch.envelope > frame.threshold)
        ch.dividerSign = -ch.dividerSign;

    ch.crossingInput = input;

    // Combine, mode stage, DC blocker, soft clip
    const auto sinPhi = static_cast<float> (phaseSine);
    auto sig = lp[3] * ch.gateGain;

    if (controls.free)
        sig = sig + frame.injectionLevel * (s.howl * 0.23f) * sinPhi;

    sig = sig + (ch.dividerSign * s.sub * 0.32f) * ch.gateGain;

    if (frame.mode == radio)
    {
        sig = tanhOf (1.5f * sig + 0.35f * delayed * s.howl);
    }
    else if (frame.mode == swarm)
    {
        sig = sig * (0.35f + 0.65f * sinPhi) + 0.33f * delayed * s.howl;
    }
    else if (frame.mode == blackout)
    {
        ch.holdPhase = ch.holdPhase + frame.crushRate / rates.rateAsFloat;

        if (ch.holdPhase >= 1.0f)
        {
            ch.holdPhase = ch.holdPhase - 1.0f;
            ch.heldSample = std::round (frame.crushLevels * sig) / frame.crushLevels;
        }

        sig = ch.heldSample * frame.chopGain;
    }

    const auto blocked = sig - ch.dcIn + rates.dcPole * ch.dcOut;
    ch.dcIn = sig;
    ch.dcOut = blocked;

    const auto wet = 0.95f * tanhOf (1.1f * blocked);
    line[writeIndex] = tanhOf (wet + frame.feedbackSend * delayed * s.howl);

    const auto m = s.mix * fade;
    const auto out = clamp (input * (1.0f - m) + (frame.outputGain * wet) * m, -1.0f, 1.0f);

    return { out, wet, frequency };
}

bool FuzzEngine::advanceFade (const Controls& controls)
{
    fade = clamp (controls.engage ? fade + rates.fadeStep : fade - rates.fadeStep, 0.0f, 1.0f);

    // fade is never NaN and never below 0, so "at most 0" is "exactly 0".
    if (fade <= 0.0f && ! controls.engage)
    {
        // The first idle sample after playing clears the chain once, so the next engage starts from silence.
        if (active)
        {
            clearChain();
            active = false;
        }

        wetLevel.store (0.0f, std::memory_order_release);
        return false;
    }

    active = true;
    return true;
}

std::array<float, 2> FuzzEngine::process (std::array<float, 2> in, const Controls& controls)
{
    // A host that processes before preparing gets its signal back untouched.
    if (delayLines[0].empty())
        return in;

    in[0] = finiteOrZero (in[0]);
    in[1] = finiteOrZero (in[1]);

    if (! advanceFade (controls))
        return in;

    in = { bounded (in[0]), bounded (in[1]) };
    finishLineWrite();

    if (! inLanes)
        return processEngaged (in, controls);

    const auto frame = beginEngagedSample<true> (controls);
    advanceWriteIndex();
    std::array<float, 2> out;
    processInLanes<Lanes::bothChannels> (in.data(), out.data(), &frame, controls);
    return out;
}

float FuzzEngine::processMono (float in, const Controls& controls)
{
    if (delayLines[0].empty())
        return in;

    in = finiteOrZero (in);

    if (! advanceFade (controls))
        return in;

    in = bounded (in);

    if (! inLanes)
    {
        finishLineWrite();
        return processEngagedMono (in, controls);
    }

    const auto frame = beginEngagedSample<true> (controls);
    advanceWriteIndex();
    float out;
    processInLanes<Lanes::oneChannel> (&in, &out, &frame, controls);
    return out;
}

void FuzzEngine::processMonoBlock (float* samples, int numSamples, const Controls& controls)
{
    auto i = 0;

    // Engaged, no sample of the run can take the idle path, so two can be begun before either ends.
    if (inLanes && controls.engage && ! delayLines[0].empty())
        for (; i + 1 < numSamples; i += 2)
            processMonoPair (samples + i, controls);

    for (; i < numSamples; ++i)
        samples[i] = processMono (samples[i], controls);
}

void FuzzEngine::processMonoPair (float* samples, const Controls& controls)
{
    const float in[2] = { bounded (finiteOrZero (samples[0])), bounded (finiteOrZero (samples[1])) };
    finishLineWrite();

    Frame frames[2];

    for (std::size_t j = 0; j < 2; ++j)
    {
        advanceFade (controls);
        frames[j] = beginEngagedSample<true> (controls, j);
        advanceWriteIndex();
    }

    // With a delay under two samples the second reads what the first writes: one after the other.
    if (frames[1].read0 == frames[0].write || frames[1].read1 == frames[0].write)
    {
        processInLanes<Lanes::oneChannel> (&in[0], &samples[0], &frames[0], controls);
        processInLanes<Lanes::oneChannel> (&in[1], &samples[1], &frames[1], controls);
    }
    else
    {
        processInLanes<Lanes::twoSamples> (in, samples, frames, controls);
    }
}

bool FuzzEngine::processRestingBlock (float* left, float* right, int numSamples, const Controls& controls)
{
    if (delayLines[0].empty() || controls.engage || fade > 0.0f || active)
        return false;

    // Usually every sample is finite: look first (a cheap read-only pass), write only if not.
    for (auto* channel : { left, right })
    {
        std::uint32_t exponentsAllOnes = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, channel + i, sizeof (bits));
            exponentsAllOnes |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
        }
        if (exponentsAllOnes != 0)
            for (int i = 0; i < numSamples; ++i)
                channel[i] = finiteOrZero (channel[i]);
    }

    if (numSamples > 0)
        wetLevel.store (0.0f, std::memory_order_release);
    return true;
}

template <typename Call> float FuzzEngine::remembered (RememberedCall& memory, float argument, Call&& call)
{
    uint32_t now, before;
    std::memcpy (&now, &argument, sizeof (now));
    std::memcpy (&before, &memory.argument, sizeof (before));

    if (memory.valid && now == before)
        return memory.value;

    const auto value = call (argument);

    // A denormal argument may give another result once denormals are flushed: never kept.
    if (std::fpclassify (argument) != FP_SUBNORMAL)
        memory = { argument, value, true };

    return value;
}

template <bool remember> FuzzEngine::Frame FuzzEngine::beginEngagedSample (const Controls& controls, std::size_t slot)
{
    smoothControls (controls);
    clock = clock + rates.samplePeriod;

    const auto& s = smoothed;
    Frame frame; // every field is set below; zeroing it first was a measurable share of a sample
    frame.mode = modeOf (controls.mode);

    // Roam moves the pad position on two slow sines; without it X and Y are the smoothed controls.
    auto x = s.x, y = s.y;

    if (controls.roam)
    {
        const auto roamDepth = 0.28f * s.motion;
        const auto roamX = remember ? sine (roamXSines[slot], 1.19 * clock) : std::sin (1.19 * clock);
        const auto roamYArgument = std::fma (clock, 0.79, 1.4);
        const auto roamY = remember ? sine (roamYSines[slot], roamYArgument) : std::sin (roamYArgument);
        x = clamp (s.x + roamDepth * static_cast<float> (roamX), 0.0f, 1.0f);
        y = clamp (s.y + roamDepth * static_cast<float> (roamY), 0.0f, 1.0f);
    }

    const auto isVelcro = frame.mode == velcro;
    frame.sagAmount = clamp (0.65f * s.starve + 0.55f * x, 0.0f, 1.0f);
    const auto power = [&] (RememberedCall& memory, float base, float exponent)
    {
        const auto call = [base] (float e) { return std::pow (base, e); };
        if constexpr (remember)
            return remembered (memory, exponent, call);
        else
            return call (exponent);
    };
    frame.threshold = 0.00035f * power (thresholdPower, 160.0f, clamp (0.8f * s.gate + 0.3f * x, 0.0f, 1.0f));
    frame.span = std::max (0.7f * frame.threshold, 0.0005f);
    frame.outputGain = power (outputPower, 10.0f, s.output / 20.0f);
    frame.baseFrequency = 55.0f * power (frequencyPower, 2.0f, 5.8f * y);
    frame.injectionLevel = 0.55f * y + (isVelcro ? 0.12f : 0.45f);
    frame.injectionScale = isVelcro ? 0.1f : 0.4f;
    frame.bias = 1.65f * frame.sagAmount;
    if constexpr (remember)
        frame.biasOffset = remembered (biasTanh, frame.bias, [] (float b) { return tanhOf (b); });
    else
        frame.biasOffset = tanhOf (frame.bias);
    frame.foldGain = 1.0f + 5.0f * x;
    frame.foldedShare = 0.7f * (x * x);
    frame.cleanShare = 1.0f - frame.foldedShare;
    frame.delayReturn = 0.08f + 0.36f * y;
    frame.feedbackSend = 0.18f + 0.55f * y;
    frame.drive = 2.0f + 35.0f * s.fuzz;
    frame.gain = 1.2f + 2.0f * s.fuzz;

    if (frame.mode == blackout)
    {
        frame.crushRate = 7000.0f * (1.0f - x) * (1.0f - 0.65f * y) + 170.0f;
        frame.crushLevels = 58.0f * (1.0f - x) + 6.0f;

        // Chop: full level while the sine is above -0.3, a quarter below
        const auto chopRate = 12.0f + 80.0f * s.motion;
        const auto chopArgument = static_cast<double> (chopRate) * clock;
        const auto chop = remember ? sine (chopSines[slot], chopArgument) : std::sin (chopArgument);
        frame.chopGain = chop <= -0.3 ? 0.25f : 1.0f;
    }
    else
    {
        frame.crushRate = 0.0f;
        frame.crushLevels = 0.0f;
        frame.chopGain = 1.0f;
    }

    // The delay time and its read taps are the same for both lines.
    const auto delayBase = 31.0f * (1.0f - y) + (frame.mode == swarm ? 21.0f : 3.0f);
    const auto wobble = remember ? sine (wobbleSines[slot], 2.1 * clock) : std::sin (2.1 * clock);
    const auto delayMs = delayBase + (3.0f * s.motion) * static_cast<float> (wobble);
    const auto delaySamples = std::max (std::min (delayMs * rates.rateAsFloat * 0.001f, longestDelay), 1.0f);
    const auto length = delayLines[0].size();
    auto readPosition = static_cast<double> (writeIndex) - static_cast<double> (delaySamples);

    if (readPosition < 0)
        readPosition += static_cast<double> (length);

    const auto whole = static_cast<std::size_t> (readPosition);
    frame.read0 = whole < length ? whole : whole - length;
    frame.read1 = frame.read0 + 1 == length ? 0 : frame.read0 + 1;
    frame.readFraction = static_cast<float> (readPosition - static_cast<double> (whole));
    frame.write = static_cast<std::size_t> (writeIndex);
    frame.clock = clock;
    frame.howl = s.howl;
    frame.sub = s.sub;
    frame.motion = s.motion;
    frame.diveAmount = diveAmount;
    frame.wetShare = s.mix * fade;

    return frame;
}

void FuzzEngine::advanceWriteIndex()
{
    if (++writeIndex == delayLines[0].size())
        writeIndex = 0;
}

void FuzzEngine::publish (float leftOut, float peak)
{
    if (++scopeCounter == scopeSize)
    {
        scopeCounter = 0;
        scope[scopeIndex].store (leftOut, std::memory_order_release);
        scopeIndex = (scopeIndex + 1) % scopeSize;
    }

    wetLevel.store (peak, std::memory_order_release);
}

std::array<float, 2> FuzzEngine::processEngaged (std::array<float, 2> in, const Controls& controls)
{
    const auto frame = beginEngagedSample<false> (controls);
    const auto left = channelPass (0, in[0], frame, controls);
    oscFrequency.store (left.frequency, std::memory_order_release);
    const auto right = channelPass (1, in[1], frame, controls);
    advanceWriteIndex();
    publish (left.out, std::max (std::abs (left.wet), std::abs (right.wet)));
    return { left.out, right.out };
}

float FuzzEngine::processEngagedMono (float in, const Controls& controls)
{
    const auto frame = beginEngagedSample<false> (controls);
    const auto left = channelPass (0, in, frame, controls);
    oscFrequency.store (left.frequency, std::memory_order_release);
    advanceWriteIndex();
    publish (left.out, std::abs (left.wet));
    return left.out;
}

// The same operations as channelPass, in the same order, for each channel; only the order between
// the channels and between independent sub-steps differs. The four sub-steps of each channel share
// nothing until the low-pass, so their tanh, tanh and sin go through the lanes together, channel c's
// sub-step k in lane 4 c + k - 1. Two samples of one channel go through them the same way, the first
// as channel 0 and the second as channel 1: the second's sub-steps need nothing the first's tanh
// calls give, and its share of the channel's state is passed on in between, sample by sample.
template <FuzzEngine::Lanes lanes>
void FuzzEngine::processInLanes (const float* in, float* out, const Frame* frames, const Controls& controls)
{
    constexpr std::size_t steps = 4, count = lanes == Lanes::oneChannel ? 1 : 2;
    constexpr auto inTime = lanes == Lanes::twoSamples;
    const auto& math = *laneMath;
    // Channel state, line and frame of lane group c
    const auto channelOf = [] (std::size_t c) { return inTime ? 0 : c; };
    const auto frameOf = [frames] (std::size_t c) -> const Frame& { return frames[inTime ? c : 0]; };
    const auto mode = frames[0].mode;

    alignas (32) float core[LaneMath::width] {}; // lanes past the channels stay at 0
    alignas (32) float fold[LaneMath::width] {};
    float divisors[count], delays[count], sines[count], envelopes[count], gateGains[count];
    // The oscillator's two angles for each sub-step: channel c's phases in lanes 8 c to 8 c + 3,
    // their second harmonics in the next four; and what the sub-steps need besides.
    alignas (32) double angles[2 * LaneMath::width], nearSines[2 * LaneMath::width];
    float lastInputs[count], diffs[count], returns[count], injectionGates[count], sags[count];

    if constexpr (lanes == Lanes::oneChannel)
    {
        // The pending write of the last mono sample goes into the lane after the sub-steps, unless
        // this sample reads that slot.
        if (lineWrite.pending && (lineWrite.index == frames[0].read0 || lineWrite.index == frames[0].read1))
            finishLineWrite();

        if (lineWrite.pending)
            core[steps * count] = lineWrite.argument;
    }

    for (std::size_t c = 0; c < count; ++c)
    {
        const auto& frame = frameOf (c);
        auto& ch = channels[channelOf (c)];
        const auto& line = delayLines[channelOf (c)];
        const auto input = in[c];

        const auto magnitude = std::abs (input);
        const auto envelopeCoeff = magnitude > ch.envelope ? rates.attackCoeff : rates.releaseCoeff;
        ch.envelope = ch.envelope + envelopeCoeff * (magnitude - ch.envelope);

        const auto openness = clamp ((ch.envelope - frame.threshold) / frame.span, 0.0f, 1.0f);
        const auto gateCoeff = openness > ch.gateGain ? rates.gateOpenCoeff : rates.gateCloseCoeff;
        ch.gateGain = ch.gateGain + gateCoeff * (openness - ch.gateGain);

        const auto driftRate = 4.7 + 0.43 * static_cast<double> (channelOf (c));
        const auto drift = static_cast<float> (sine (driftSines[c], driftRate * frame.clock));
        auto frequency =
            frame.baseFrequency * (1.0f - 0.965f * frame.diveAmount) * (1.0f + 0.075f * frame.motion * drift);

        if (frequency > rates.frequencyCeiling)
            frequency = rates.frequencyCeiling;

        if (frequency < 8.0f)
            frequency = 8.0f;

        if (channelOf (c) == 0)
            oscFrequency.store (frequency, std::memory_order_release);

        const auto delayed = line[frame.read0] * (1.0f - frame.readFraction) + line[frame.read1] * frame.readFraction;

        injectionGates[c] = controls.free ? 1.0f : ch.gateGain;
        sags[c] = std::max (1.0f - frame.sagAmount * (std::min (2.0f * ch.envelope, 0.4f) + 0.5f), 0.12f);
        returns[c] = frame.delayReturn * delayed;
        diffs[c] = input - ch.lastInput;
        const auto increment = static_cast<double> (frequency) * twoPi / rates.oversampledRate;
        const auto modulation = 0.8 * static_cast<double> (delayed);
        auto phase = ch.phase;

        for (std::size_t k = 0; k < steps; ++k)
        {
            phase += increment;

            if (phase >= twoPi)
                phase -= twoPi;

            angles[2 * steps * c + k] = phase;
            angles[2 * steps * c + steps + k] = 2.0 * phase + modulation;
        }

        ch.phase = phase;
        lastInputs[c] = ch.lastInput;
        ch.lastInput = input;
        divisors[c] = 1.0f + 5.0f * frame.sagAmount * ch.envelope;
        delays[c] = delayed;
        envelopes[c] = ch.envelope;
        gateGains[c] = ch.gateGain;
    }

    // The oscillator's sines are only ever used rounded to float: the near sines give that rounding
    // wherever their bound cannot straddle it, the C library's sin everywhere else.
    std::memcpy (nearSines, angles, sizeof (double) * 2 * steps * count);

    for (std::size_t i = 0; i < 2 * steps * count; i += LaneMath::width)
        math.nearSin (nearSines + i);

    for (std::size_t c = 0; c < count; ++c)
    {
        const auto& frame = frameOf (c);

        for (std::size_t k = 0; k < steps; ++k)
        {
            const auto first = 2 * steps * c + k, second = first + steps;
            auto phaseSine = nearSines[first];
            auto fromLibrary = false;
            float osc;

            if (! roundsSurely (phaseSine + 0.25 * nearSines[second], osc))
            {
                phaseSine = std::sin (angles[first]);
                fromLibrary = true;
                osc = static_cast<float> (phaseSine + 0.25 * std::sin (angles[second]));
            }

            // The last sub-step's sine is kept for the free-run tone and Swarm.
            if (k == steps - 1 && (fromLibrary || ! roundsSurely (phaseSine, sines[c])))
                sines[c] = static_cast<float> (fromLibrary ? phaseSine : std::sin (angles[first]));

            const auto u = lastInputs[c] + (static_cast<float> (k + 1) * diffs[c]) * 0.25f;
            const auto e = (u + returns[c] * frame.howl)
                           + frame.howl * osc * frame.injectionLevel * injectionGates[c] * frame.injectionScale;
            core[steps * c + k] = e * frame.drive * sags[c] + frame.bias;
        }
    }

    math.tanh (core);

    // The next sample's clock sines (and the one after it, for a pair), in the shadow of the lanes' work.
    {
        const auto& s = smoothed;
        double next[2];
        next[0] = clock + rates.samplePeriod;
        next[1] = next[0] + rates.samplePeriod;
        const auto ahead = inTime ? 2 : 1;

        for (auto j = 0; j < ahead; ++j)
            lookAhead (wobbleSines[(std::size_t) j], 2.1 * next[j]);

        if constexpr (inTime)
            for (std::size_t j = 0; j < 2; ++j)
                lookAhead (driftSines[j], 4.7 * next[j]);
        else
            for (std::size_t c = 0; c < count; ++c)
                lookAhead (driftSines[c], (4.7 + 0.43 * static_cast<double> (c)) * next[0]);

        if (controls.roam)
            for (auto j = 0; j < ahead; ++j)
            {
                lookAhead (roamXSines[(std::size_t) j], 1.19 * next[j]);
                lookAhead (roamYSines[(std::size_t) j], std::fma (next[j], 0.79, 1.4));
            }

        // The chop's rate as the next samples' glide of motion makes it, if the controls stay.
        if (mode == blackout)
        {
            auto motion = s.motion;

            for (auto j = 0; j < ahead; ++j)
            {
                motion = motion + rates.smoothingCoeff * (clampUnit (controls.motion) - motion);
                lookAhead (chopSines[(std::size_t) j], static_cast<double> (12.0f + 80.0f * motion) * next[j]);
            }
        }
    }

    if constexpr (lanes == Lanes::oneChannel)
        if (lineWrite.pending)
        {
            delayLines[0][lineWrite.index] = core[steps * count];
            lineWrite.pending = false;
        }

    for (std::size_t i = 0; i < steps * count; ++i)
    {
        const auto& frame = frameOf (i / steps);
        core[i] = frame.gain * (core[i] - frame.biasOffset) / divisors[i / steps];
    }

    math.tanh (core);

    for (std::size_t i = 0; i < steps * count; ++i)
        fold[i] = frameOf (i / steps).foldGain * core[i];

    if constexpr (count == 1)
        math.sinOfFour (fold);
    else
        math.sin (fold);

    // The rest of each pass up to the soft clip; its tanh calls, too, for both channels at once.
    alignas (32) float stage[LaneMath::width] {};
    const auto tanhOfChannels = [&stage]
    {
        // One or two values: their own inline tanh is quicker than a call for eight lanes.
        for (std::size_t c = 0; c < count; ++c)
            stage[c] = tanhOf (stage[c]);
    };
    float sigs[count];

    for (std::size_t c = 0; c < count; ++c)
    {
        const auto& frame = frameOf (c);
        auto& ch = channels[channelOf (c)];
        auto& lp = ch.lowpass;

        for (auto i = steps * c; i < steps * (c + 1); ++i)
        {
            const auto y = core[i] * frame.cleanShare + frame.foldedShare * fold[i];
            lp[0] = lp[0] + rates.lowpassCoeff * (y - lp[0]);
            lp[1] = lp[1] + rates.lowpassCoeff * (lp[0] - lp[1]);
            lp[2] = lp[2] + rates.lowpassCoeff * (lp[1] - lp[2]);
            lp[3] = lp[3] + rates.lowpassCoeff * (lp[2] - lp[3]);
        }

        const auto input = in[c];

        if (ch.crossingInput <= 0.0f && input > 0.0f && envelopes[c] > frame.threshold)
            ch.dividerSign = -ch.dividerSign;

        ch.crossingInput = input;

        auto sig = lp[3] * gateGains[c];

        if (controls.free)
            sig = sig + frame.injectionLevel * (frame.howl * 0.23f) * sines[c];

        sig = sig + (ch.dividerSign * frame.sub * 0.32f) * gateGains[c];

        if (mode == radio)
        {
            stage[c] = 1.5f * sig + 0.35f * delays[c] * frame.howl;
        }
        else if (mode == swarm)
        {
            sig = sig * (0.35f + 0.65f * sines[c]) + 0.33f * delays[c] * frame.howl;
        }
        else if (mode == blackout)
        {
            ch.holdPhase = ch.holdPhase + frame.crushRate / rates.rateAsFloat;

            if (ch.holdPhase >= 1.0f)
            {
                ch.holdPhase = ch.holdPhase - 1.0f;
                ch.heldSample = std::round (frame.crushLevels * sig) / frame.crushLevels;
            }

            sig = ch.heldSample * frame.chopGain;
        }

        sigs[c] = sig;
    }

    if (mode == radio)
    {
        tanhOfChannels();

        for (std::size_t c = 0; c < count; ++c)
            sigs[c] = stage[c];
    }

    for (std::size_t c = 0; c < count; ++c)
    {
        auto& ch = channels[channelOf (c)];
        const auto blocked = sigs[c] - ch.dcIn + rates.dcPole * ch.dcOut;
        ch.dcIn = sigs[c];
        ch.dcOut = blocked;
        stage[c] = 1.1f * blocked;
    }

    tanhOfChannels();
    float wets[count];

    for (std::size_t c = 0; c < count; ++c)
    {
        const auto& frame = frameOf (c);
        wets[c] = 0.95f * stage[c];
        stage[c] = wets[c] + frame.feedbackSend * delays[c] * frame.howl;
    }

    // A denormal argument's tanh depends on the denormal mode, which may change before the next call.
    if constexpr (lanes == Lanes::oneChannel)
        lineWrite = { frames[0].write, stage[0], std::fpclassify (stage[0]) != FP_SUBNORMAL };

    if (lanes != Lanes::oneChannel || ! lineWrite.pending)
        tanhOfChannels();

    for (std::size_t c = 0; c < count; ++c)
    {
        const auto& frame = frameOf (c);

        if (lanes != Lanes::oneChannel || ! lineWrite.pending)
            delayLines[channelOf (c)][frame.write] = stage[c];

        out[c] = clamp (in[c] * (1.0f - frame.wetShare) + (frame.outputGain * wets[c]) * frame.wetShare, -1.0f, 1.0f);
    }

    if constexpr (inTime)
    {
        publish (out[0], std::abs (wets[0]));
        publish (out[1], std::abs (wets[1]));
    }
    else
    {
        auto peak = 0.0f;

        for (std::size_t c = 0; c < count; ++c)
            peak = std::max (peak, std::abs (wets[c]));

        publish (out[0], peak);
    }
}

bool FuzzEngine::roundsSurely (double value, float& rounded)
{
    // Within the near sines' bound of value, scaled by the sum's largest weight (1.25) and widened
    // by the rounding of the sum and of the ends themselves, both ends round to these same bits, and
    // so does every value between them.
    constexpr auto bound = 2.0 * LaneMath::nearSinError;
    const auto low = static_cast<float> (value - bound), high = static_cast<float> (value + bound);
    rounded = static_cast<float> (value);
    return std::memcmp (&low, &high, sizeof (low)) == 0;
}

double FuzzEngine::sine (const RememberedSine& memory, double argument)
{
    uint64_t now, before;
    std::memcpy (&now, &argument, sizeof (now));
    std::memcpy (&before, &memory.argument, sizeof (before));
    return memory.valid && now == before ? memory.value : std::sin (argument);
}

void FuzzEngine::lookAhead (RememberedSine& memory, double argument)
{
    memory = { argument, std::sin (argument), std::fpclassify (argument) != FP_SUBNORMAL };
}
