// Cost of whole blocks through the processor, as a host would run them.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// 187.5 blocks of 256 make one second of audio; the rate counter divides by the time taken.
void reportRealtime (benchmark::State& state)
{
    // Seconds of audio processed per second of CPU time.
    state.counters["realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
}

void runBlocks (benchmark::State& state, bool engaged, bool midiEverySample)
{
    // Declared before the processor so that JUCE is still initialised when the processor is
    // destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    FuzzProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    processor.set ("engage", engaged ? 1.0f : 0.0f);
    processor.set ("ccX", 1.0f);

    // One second of input, made once; each block copies its slice in.
    juce::AudioBuffer<float> input (2, (int) rate);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, 0.3f * std::sin (0.031f * (float) i));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Reserves 4096 bytes up front, so that adding 256 short events does not have to grow the
    // buffer inside the timed loop.
    midi.ensureSize (blockSize * 16);

    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, position, blockSize);
        // Wrapping at 48000 - 256 = 47744 keeps each slice inside the input. After 47616 the next
        // position is 47872 % 47744 = 128, so later rounds use shifted slices.
        position = (position + blockSize) % (input.getNumSamples() - blockSize);

        if (midiEverySample)
            for (int i = 0; i < blockSize; ++i)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (position + i) & 127), i);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealtime (state);
}

// The three cases add one cost at a time: disengaged, engaged, then engaged with a controller
// event on each sample.
void BM_BlockIdle (benchmark::State& state) { runBlocks (state, false, false); }
void BM_BlockEngaged (benchmark::State& state) { runBlocks (state, true, false); }
void BM_BlockEngagedMidiEverySample (benchmark::State& state) { runBlocks (state, true, true); }
} // namespace

BENCHMARK (BM_BlockIdle);
BENCHMARK (BM_BlockEngaged);
BENCHMARK (BM_BlockEngagedMidiEverySample);
