// Engine speed at 48 kHz. "realtime" is seconds of audio per second of CPU; "per_sample" is the CPU
// time of one stereo sample. Floor/<mode> makes exactly the libm calls that one stereo sample of that
// mode needs and nothing else, so Engaged/<mode> divided by Floor/<mode> is the engine's overhead.
// EngagedMono/<mode> is the one-pass mono engine, a host's 256 samples per call as the processor
// hands them over (processMonoBlock); MonoOverStereo/<mode> times both on the same input,
// block by block in turn, and reports mono's thread CPU time as a share of stereo's ("mono_over_stereo").
// Reference/<mode> is the stereo engine on its reference path (one channel and one sub-step at a time
// through the C library, as first written); OverReference/<mode> times the reference stereo, the
// stereo and the mono engine block by block in turn and reports stereo's and mono's thread CPU time
// as shares of the reference stereo's ("stereo_over_reference", "mono_over_reference").

#include "FuzzEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "FlushDenormals.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 4800;
const char* const modeNames[] = { "Velcro", "Radio", "Swarm", "Blackout" };

std::vector<float> pluckedInput()
{
    std::vector<float> v (blockSize * 10);

    for (size_t n = 0; n < v.size(); ++n)
    {
        const auto t = (double) (n % 24000) / rate;
        v[n] =
            (float) (0.5 * std::exp (-4.0 * t) * (std::sin (2 * M_PI * 110 * t) + 0.3 * std::sin (2 * M_PI * 330 * t)));
    }

    return v;
}

void setCounters (benchmark::State& state)
{
    const auto samples = (double) state.iterations() * blockSize;
    state.counters["realtime"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
    state.counters["per_sample"] =
        benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runEngine (benchmark::State& state, FuzzEngine::Controls controls, bool silentInput, bool reference = false)
{
    FlushDenormals flush;
    const auto input = pluckedInput();
    auto engine = std::make_unique<FuzzEngine>();
    engine->useReferencePath (reference);
    engine->prepare (rate);
    size_t position = 0;
    float sink = 0;

    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            const auto x = silentInput ? 0.0f : input[position];
            position = position + 1 == input.size() ? 0 : position + 1;
            const auto out = engine->process ({ x, x }, controls);
            sink += out[0] + out[1];
        }

        benchmark::DoNotOptimize (sink);
    }

    setCounters (state);
}

// A mono bus's blockSize samples from input[position], in runs of a host's 256, as the processor
// hands them over; returns their sum.
float processMonoBlock (FuzzEngine& engine,
                        const std::vector<float>& input,
                        size_t position,
                        const FuzzEngine::Controls& controls)
{
    constexpr int hostBlock = 256;
    static std::vector<float> buffer (blockSize);
    std::copy (input.begin() + (long) position, input.begin() + (long) position + blockSize, buffer.begin());

    for (int n = 0; n < blockSize; n += hostBlock)
        engine.processMonoBlock (buffer.data() + n, std::min (hostBlock, blockSize - n), controls);

    float sum = 0;
    for (const auto v : buffer)
        sum += v;
    return sum;
}

void runEngineMono (benchmark::State& state, FuzzEngine::Controls controls)
{
    FlushDenormals flush;
    const auto input = pluckedInput();
    auto engine = std::make_unique<FuzzEngine>();
    engine->prepare (rate);
    size_t position = 0;
    float sink = 0;

    for (auto _ : state)
    {
        sink += processMonoBlock (*engine, input, position, controls);
        position = position + blockSize == input.size() ? 0 : position + blockSize;
        benchmark::DoNotOptimize (sink);
    }

    setCounters (state);
}

FuzzEngine::Controls engagedIn (benchmark::State& state)
{
    FuzzEngine::Controls c;
    c.engage = true;
    c.mode = (int32_t) state.range (0);
    state.SetLabel (modeNames[state.range (0)]);
    return c;
}

void engagedMono (benchmark::State& state) { runEngineMono (state, engagedIn (state)); }

// CPU time of this thread: what the other threads of a busy machine do does not count.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void monoOverStereo (benchmark::State& state)
{
    FlushDenormals flush;
    const auto controls = engagedIn (state);
    const auto input = pluckedInput();
    auto stereo = std::make_unique<FuzzEngine>();
    auto mono = std::make_unique<FuzzEngine>();
    stereo->prepare (rate);
    mono->prepare (rate);
    size_t position = 0;
    float sink = 0;
    double stereoTime = 0, monoTime = 0;

    for (auto _ : state)
    {
        const auto start = threadSeconds();
        for (int n = 0; n < blockSize; ++n)
        {
            const auto x = input[position + (size_t) n];
            const auto out = stereo->process ({ x, x }, controls);
            sink += out[0] + out[1];
        }
        const auto middle = threadSeconds();
        sink += processMonoBlock (*mono, input, position, controls);
        const auto end = threadSeconds();

        stereoTime += middle - start;
        monoTime += end - middle;
        position = position + blockSize == input.size() ? 0 : position + blockSize;
        benchmark::DoNotOptimize (sink);
    }

    state.counters["mono_over_stereo"] = monoTime / std::max (stereoTime, 1.0e-9);
}

void overReference (benchmark::State& state)
{
    FlushDenormals flush;
    const auto controls = engagedIn (state);
    const auto input = pluckedInput();
    auto reference = std::make_unique<FuzzEngine>();
    auto stereo = std::make_unique<FuzzEngine>();
    auto mono = std::make_unique<FuzzEngine>();
    reference->useReferencePath (true);
    for (auto* e : { reference.get(), stereo.get(), mono.get() })
        e->prepare (rate);
    size_t position = 0;
    float sink = 0;
    double referenceTime = 0, stereoTime = 0, monoTime = 0;

    for (auto _ : state)
    {
        const auto start = threadSeconds();
        for (int n = 0; n < blockSize; ++n)
        {
            const auto x = input[position + (size_t) n];
            const auto out = reference->process ({ x, x }, controls);
            sink += out[0] + out[1];
        }
        const auto second = threadSeconds();
        for (int n = 0; n < blockSize; ++n)
        {
            const auto x = input[position + (size_t) n];
            const auto out = stereo->process ({ x, x }, controls);
            sink += out[0] + out[1];
        }
        const auto third = threadSeconds();
        sink += processMonoBlock (*mono, input, position, controls);
        const auto end = threadSeconds();

        referenceTime += second - start;
        stereoTime += third - second;
        monoTime += end - third;
        position = position + blockSize == input.size() ? 0 : position + blockSize;
        benchmark::DoNotOptimize (sink);
    }

    state.counters["stereo_over_reference"] = stereoTime / std::max (referenceTime, 1.0e-9);
    state.counters["mono_over_reference"] = monoTime / std::max (referenceTime, 1.0e-9);
}

void reference (benchmark::State& state) { runEngine (state, engagedIn (state), false, true); }

void engaged (benchmark::State& state)
{
    FuzzEngine::Controls c;
    c.engage = true;
    c.mode = (int32_t) state.range (0);
    state.SetLabel (modeNames[state.range (0)]);
    runEngine (state, c, false);
}

void engagedRoam (benchmark::State& state)
{
    FuzzEngine::Controls c;
    c.engage = true;
    c.roam = true;
    c.dive = true;
    runEngine (state, c, false);
}

void freeRunSilence (benchmark::State& state)
{
    FuzzEngine::Controls c;
    c.engage = true;
    c.free = true;
    c.howl = 0.5f;
    runEngine (state, c, true);
}

void idle (benchmark::State& state) { runEngine (state, FuzzEngine::Controls {}, false); }

// The libm calls of one stereo sample, with arguments in the ranges the engine sees. Per channel: the
// core's four sub-steps (two tanhf and one sinf each, two double sines for the oscillator), the soft
// clip and delay-write tanhf, the pitch-drift sine; Radio adds a tanhf (Swarm and the free-run tone
// reuse the last sub-step's sine). Per sample: the delay wobble sine, the three powers (gate threshold,
// output gain, base frequency), the bias tanhf, and Blackout's chop sine.
void floorCalls (benchmark::State& state)
{
    FlushDenormals flush;
    const auto mode = state.range (0);
    state.SetLabel (modeNames[mode]);
    double phase = 0.1, clock = 0;
    float acc = 0.1f, g = 0.2f;

    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            clock += 1.0 / rate;
            const auto a = acc * 1.0e-3f;
            auto wobble = (float) std::sin (2.1 * clock);
            auto t = std::pow (160.0f, g + a);
            auto gain = std::pow (10.0f, -0.45f + a);
            auto base = std::pow (2.0f, 1.45f + a);
            auto bias = std::tanh (0.5f + a);
            auto sum = wobble + t + gain + base + bias;

            if (mode == 3)
                sum += (float) std::sin (32.0 * clock);

            for (int c = 0; c < 2; ++c)
            {
                sum += (float) std::sin ((4.7 + 0.43 * c) * clock);

                for (int k = 0; k < 4; ++k)
                {
                    phase += 0.0049;

                    if (phase >= 2 * M_PI)
                        phase -= 2 * M_PI;

                    const auto osc = (float) (std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.8 * a));
                    const auto s1 = std::tanh (20.0f * osc + a);
                    const auto s2 = std::tanh (2.0f * s1 - a);
                    sum += s2 + std::sin (2.0f * s2);
                }

                if (mode == 1)
                    sum += std::tanh (1.5f * sum * 1.0e-3f);

                const auto w = 0.95f * std::tanh (1.1f * sum * 1.0e-2f);
                sum += std::tanh (w + 0.1f * a);
            }

            acc = sum * 1.0e-3f;
            g = acc > 0.5f ? 0.1f : 0.2f;
        }

        benchmark::DoNotOptimize (acc);
    }

    setCounters (state);
}
} // namespace

BENCHMARK (engaged)->Name ("Engaged")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (engagedMono)->Name ("EngagedMono")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (monoOverStereo)->Name ("MonoOverStereo")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (reference)->Name ("Reference")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (overReference)->Name ("OverReference")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (engagedRoam)->Name ("EngagedRoamDive/Velcro")->Unit (benchmark::kMicrosecond);
BENCHMARK (freeRunSilence)->Name ("FreeRunSilence/Velcro")->Unit (benchmark::kMicrosecond);
BENCHMARK (idle)->Name ("Idle")->Unit (benchmark::kMicrosecond);
BENCHMARK (floorCalls)->Name ("Floor")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
