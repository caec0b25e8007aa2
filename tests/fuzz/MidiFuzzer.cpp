// Drives one processor, as a hostile host would, with a script read from the input:
// blocks of 1 to 4096 samples, mono or stereo, with hostile samples and MIDI events of any
// length, status and position, parameter writes through the hosts' paths (non-finite values
// included), learn arming, kills, presets and state round trips between blocks. After each
// block it checks that every output sample is finite and that every sample processed while
// engaged lies within [-1, 1] (see block()).
//
// Speed: under the sanitizers the engine costs about 2 us a sample engaged (4096 samples are
// 8 ms) and a state round trip about 0.5 ms, so a script gets 8192 samples in all (it ends at
// the block that would go past them) and one round trip (later ones are skipped); short blocks
// take one length byte, any length three.
//
// Input layout (missing bytes read as 0):
//   header   one byte: bit 0 mono, bits 1-2 the sample rate (rates table)
//   then operations, one byte each: high nibble the kind (Kind), low nibble an argument
//   block    length (1 byte b: 1 + b, or from 0xf0 on 2 more bytes w: 1 + w % 4096),
//            signal (kind in bits 0-1, level in bits 2-4; then a seed byte), hostile samples
//            (count, then position (2) and kind (1) each), MIDI events (count, then position
//            (2), length code (1: 1-8 bytes, from 0xe0 on 8-256) and the bytes each)
//   param    parameter index in host order (1), value (1; from 0xf0 on a special value);
//            the argument's low two bits choose the host's write path
#include "PluginProcessor.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
constexpr int maxBlock = 4096;
constexpr int workPerInput = 2 * maxBlock; // samples; enough to wrap the delay lines at 48 kHz
constexpr double rates[] = { 48000.0, 44100.0, 96000.0, 8000.0 };

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Signal levels and hostile samples: what a broken host or plug-in upstream might deliver.
constexpr float levels[] = { 0.001f, 0.1f, 0.5f, 1.0f, 2.0f, 100.0f, 1.0e20f, FLT_MAX };
constexpr float hostileSamples[] = { nan, -nan, inf, -inf, FLT_MAX, -FLT_MAX, 1.0e-40f, -0.0f, 1.0e30f, -3.0f };
// Parameter values from byte 0xf0 on, in normalised units or (LV2 path) in the parameter's own.
constexpr float specialValues[] = { nan, -nan, inf, -inf, -1.0f, 2.0f, 1.0e30f, -1.0e30f, 1.0e-40f, 0.5f, 300.0f };

enum Kind
{
    blockKind = 0, // kinds 0-7 and 15 are blocks: most of a script is audio
    parameterKind = 8,
    parameterKindToo = 9,
    learnKind = 10,
    clearKind = 11,
    killKind = 12,
    presetKind = 13,
    roundTripKind = 14
};

class Script
{
public:
    Script (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}

    bool done() const { return position >= size; }
    void finish() { position = size; }
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    int word()
    {
        const int low = byte();
        return low | (byte() << 8);
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

float sanitised (float v) { return std::isfinite (v) ? v : 0.0f; }

// The dry path copies samples; equal means the same bits.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

[[noreturn]] void fail (const char* what, int block, int channel, int sample, float in, float out)
{
    std::fprintf (stderr,
                  "MIDI fuzzer: %s in block %d, channel %d, sample %d: input %g, output %g\n",
                  what,
                  block,
                  channel,
                  sample,
                  (double) in,
                  (double) out);
    std::abort();
}

// The harness's own per-sample loops carry no coverage: libFuzzer's feedback, and its time, go
// to the processor, not to how many samples the harness wrote or read.
#define HARNESS_LOOP __attribute__ ((no_sanitize ("coverage")))

HARNESS_LOOP void generate (float* out, int length, int kind, float level, unsigned seed, float& phase)
{
    std::uint32_t noise = 0x9e3779b9u * (seed + 1u);
    const auto step = 0.0005f * (float) (seed + 1);

    for (int i = 0; i < length; ++i)
    {
        switch (kind)
        {
            case 0:
                out[i] = 0.0f;
                break;
            case 1:
                phase += step;
                out[i] = level * std::sin (phase);
                break;
            case 2:
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                out[i] = level * ((float) (noise >> 8) / 8388608.0f - 1.0f);
                break;
            default:
                out[i] = i % 64 < 32 ? level : -level; // square
                break;
        }
    }
}

// Every sample finite; within [-1, 1] in [0, engagedUntil) and [engagedFrom, length), where the
// engine ran engaged; elsewhere within [-1, 1] or the dry input as it came (made finite).
HARNESS_LOOP void
check (const float* in, const float* out, int length, int engagedUntil, int engagedFrom, int blockNumber, int channel)
{
    for (int i = 0; i < length; ++i)
    {
        if (! std::isfinite (out[i]))
            fail ("non-finite output", blockNumber, channel, i, in[i], out[i]);

        if (std::abs (out[i]) <= 1.0f)
            continue;

        if (i < engagedUntil || i >= engagedFrom)
            fail ("engaged output beyond [-1, 1]", blockNumber, channel, i, in[i], out[i]);

        // Only the dry path may go beyond full scale, and it passes the sample as it came.
        if (! sameBits (out[i], sanitised (in[i])))
            fail ("output beyond [-1, 1] that is not the dry input", blockNumber, channel, i, in[i], out[i]);
    }
}

class Harness
{
public:
    Harness()
    {
        midi.ensureSize (1 << 16);
        parameters = processor.getParameters();
        panic = processor.parameterTree.getParameter ("panic");
        panicRaw = processor.parameterTree.getRawParameterValue ("panic");
    }

    void run (const std::uint8_t* data, std::size_t size)
    {
        Script script (data, size);
        const auto header = script.byte();
        work = workPerInput;
        roundTripped = false;
        start ((header & 1) != 0 ? 1 : 2, rates[(header >> 1) & 3]);

        for (int blockNumber = 0; ! script.done();)
        {
            const auto op = script.byte();
            const auto argument = op & 0x0f;

            switch (op >> 4)
            {
                case parameterKind:
                case parameterKindToo:
                    writeParameter (script, argument);
                    break;
                case learnKind:
                    processor.armLearn (argument % 7); // 0 and 6 name no slot
                    break;
                case clearKind:
                    processor.clearMidiAssignments();
                    break;
                case killKind:
                    processor.killRequest.store (true);
                    requestPending = true;
                    break;
                case presetKind:
                    processor.preset (argument - 4); // out of range included
                    break;
                case roundTripKind:
                    if (! roundTripped) // the state fuzzer covers the XML; one restore request is enough here
                        roundTrip();
                    break;
                default:
                    block (script, blockNumber++);
                    break;
            }
        }
    }

private:
    // Every input starts from the same state, as if the processor were new.
    void start (int channels, double rate)
    {
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        processor.learnTarget.store (0);
        processor.lastMidiCode.store (-1);
        processor.lastMidiValue.store (0);
        phase = {};

        // An empty block takes any kill or restore request the last input left behind.
        {
            float* none[] = { output[0].data() };
            juce::AudioBuffer<float> empty (none, 1, 0);
            midi.clear();
            processor.processBlock (empty, midi);
        }

        if (channels != numChannels)
        {
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            processor.releaseResources();
            if (! processor.setBusesLayout (layout))
                std::abort();
            numChannels = channels;
        }

        processor.setRateAndBufferSizeDetails (rate, maxBlock);
        processor.prepareToPlay (rate, maxBlock);
        requestPending = false;
    }

    void writeParameter (Script& script, int argument)
    {
        auto* parameter = parameters[script.byte() % parameters.size()];
        const auto code = script.byte();
        const auto special = code >= 0xf0;
        const auto value =
            special ? specialValues[(size_t) (code - 0xf0) % std::size (specialValues)] : (float) code / 239.0f;

        switch (argument & 3)
        {
            case 0: // VST3
                parameter->setValueNotifyingHost (value);
                break;
            case 1: // AAX: the value, then the listeners
                parameter->setValue (value);
                parameter->sendValueChangedMessageToListeners (value);
                break;
            case 2: // LV2: the host's value in the parameter's own units
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                {
                    const auto plain = special ? value : ranged->convertFrom0to1 (value);
                    parameter->setValueNotifyingHost (ranged->convertTo0to1 (plain));
                }
                break;
            default: // a host that forgets to notify: nobody hears of it; nothing may break
                parameter->setValue (value);
                break;
        }
    }

    void roundTrip()
    {
        processor.getStateInformation (state);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        requestPending = true;
        roundTripped = true;
    }

    void fillSignal (Script& script, int length)
    {
        const auto signal = script.byte();
        const auto seed = script.byte();
        const auto level = levels[(signal >> 2) & 7];

        for (int c = 0; c < numChannels; ++c)
            generate (output[(size_t) c].data(), length, signal & 3, level, seed + (unsigned) c, phase[(size_t) c]);

        for (int n = script.byte() % 16; n > 0; --n)
        {
            const auto at = script.word() % length;
            const auto kind = script.byte();
            output[(size_t) ((kind >> 7) % numChannels)][(size_t) at] =
                hostileSamples[(size_t) (kind & 0x7f) % std::size (hostileSamples)];
        }
    }

    void fillMidi (Script& script, int length)
    {
        midi.clear();

        for (int n = script.byte(); n > 0; --n)
        {
            const auto where = script.word();
            // Mostly inside the block, sometimes just past its end or before its start.
            const auto position = where < 0xfff0 ? where % (length + 1) : 0xffef - where;
            const auto lengthCode = script.byte();
            const auto bytes = lengthCode < 0xe0 ? 1 + (lengthCode & 7) : 8 * (lengthCode - 0xdf);

            std::array<std::uint8_t, 256> message {};
            for (int i = 0; i < bytes; ++i)
                message[(size_t) i] = script.byte();

            midi.addEvent (message.data(), bytes, position);
        }
    }

    // Takes work from the input's budget; when it runs out, the script ends there.
    bool spend (Script& script, int amount)
    {
        if (amount > work)
        {
            script.finish();
            return false;
        }
        work -= amount;
        return true;
    }

    void block (Script& script, int blockNumber)
    {
        const auto lengthCode = script.byte();
        const auto length = lengthCode < 0xf0 ? 1 + lengthCode : 1 + script.word() % maxBlock;
        if (! spend (script, length))
            return;

        fillSignal (script, length);
        fillMidi (script, length);

        for (int c = 0; c < numChannels; ++c)
            std::copy (output[(size_t) c].begin(), output[(size_t) c].begin() + length, input[(size_t) c].begin());

        // The engine's controls change only at MIDI events, each acting before the sample at its
        // position (one before the block at its start, one past its end not at all).
        auto firstEvent = length, lastEvent = 0;
        for (const auto metadata : midi)
        {
            if (metadata.samplePosition >= length)
                continue;
            const auto at = std::max (metadata.samplePosition, 0);
            firstEvent = std::min (firstEvent, at);
            lastEvent = std::max (lastEvent, at);
        }

        // The block's first controls are these, unless a kill or restore request or the kill
        // switch (by the tree's value or the parameter's own) disengages at its start.
        const auto killSwitch = panic->getValue() > 0.5f || panicRaw->load() > 0.5f;
        const auto engagedAtStart = processor.controls().engage && ! requestPending && ! killSwitch;

        float* channels[] = { output[0].data(), output[1].data() };
        juce::AudioBuffer<float> buffer (channels, numChannels, length);
        processor.processBlock (buffer, midi);
        requestPending = false;

        const auto engagedAtEnd = processor.controls().engage;

        if (! midi.isEmpty())
            fail ("MIDI left in the buffer", blockNumber, 0, 0, 0, 0);

        // Samples before the first event run with the controls the block started with, those from
        // the last event on with the ones it leaves behind: with engage on, all of them are engaged.
        const auto engagedFrom = engagedAtEnd ? lastEvent : length;
        const auto engagedUntil = engagedAtStart ? firstEvent : 0;

        for (int c = 0; c < numChannels; ++c)
            check (
                input[(size_t) c].data(), output[(size_t) c].data(), length, engagedUntil, engagedFrom, blockNumber, c);
    }

    FuzzProcessor processor;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    juce::RangedAudioParameter* panic = nullptr;
    std::atomic<float>* panicRaw = nullptr;
    juce::MidiBuffer midi;
    juce::MemoryBlock state;
    std::array<std::array<float, maxBlock>, 2> input {}, output {};
    std::array<float, 2> phase {};
    int numChannels = 2;
    int work = 0;
    bool requestPending = false;
    bool roundTripped = false;
};

// Made once and never destroyed: JUCE's shutdown must not run from static destructors.
Harness& harness()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = new Harness();
    juce::ignoreUnused (runtime);
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    harness().run (data, size);
    return 0;
}
