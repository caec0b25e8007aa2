/*
 * Renders one file from start to end: the input's rate and channel count configure the processor,
 * the saved state and the controls are applied, and then blocks pass through the processor into
 * the output until input and tail are used up. The steps before the loop depend on their order,
 * since later settings override earlier ones and bad options should fail before an output is
 * begun.
 */
#include "Renderer.h"

#include "AudioOutput.h"
#include "InputAudio.h"
#include "ParameterText.h"
#include "PluginProcessor.h"
#include "RenderFailure.h"
#include "RenderProgress.h"
#include "StateFile.h"

namespace
{
// The preset comes first so that single parameters can override it, and of two --set values for
// one ID the later wins.
void applyControls (FuzzProcessor& processor, const RenderOptions& options)
{
    if (options.preset)
        processor.preset (*options.preset);

    processor.set ("engage", options.caged ? 0.0f : 1.0f);

    for (const auto& [parameterId, text] : options.sets)
    {
        const auto* parameter = findParameter (parameterId.toStdString());
        if (parameter == nullptr)
            throw RenderFailure { "unknown parameter ID \"" + parameterId + "\" (IDs: " + ParameterText::ids() + ")" };
        processor.set (parameterId, ParameterText::value (*parameter, text));
    }
}
} // namespace

namespace Renderer
{
void run (const RenderOptions& options)
{
    InputAudio input (options.input);
    const auto& header = input.header();
    const auto channels = header.channels;
    const auto rate = header.sampleRate;
    const auto inputLength = header.frames;

    AudioOutput::formatFor (options.output, options.bits); // refuses a format it cannot write before rendering

    FuzzProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        throw RenderFailure { "the processor refused the channel layout" };

    // prepareToPlay does not store these in the base class, so they are set separately for code
    // that asks the processor for its sample rate or block size.
    processor.setRateAndBufferSizeDetails (rate, options.blockSize);
    processor.prepareToPlay (rate, options.blockSize);

    if (options.state != juce::File())
    {
        // A restored state asks the next block to reset and disengage: let an empty block take that first.
        StateFile::load (processor, options.state);
        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;
        processor.processBlock (empty, midi);
    }
    // Has to follow the empty block above, or the pending reset would disengage what is engaged
    // here.
    applyControls (processor, options);

    AudioOutput output (options.output, { options.input, options.state }, rate, channels, options.bits);

    // A tail of 0.5 seconds at 44100 Hz adds 22050 samples.
    const auto total = inputLength + (juce::int64) std::llround (options.tailSeconds * rate);
    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi;
    RenderProgress progress (total);

    for (juce::int64 position = 0; position < total; position += options.blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 256 end with one of 232. n
        // never exceeds the prepared size, so setSize can reuse the first allocation.
        const auto n = (int) std::min<juce::int64> (options.blockSize, total - position);
        buffer.setSize (channels, n, false, false, true);
        // What the input does not fill must be silence: the tail, and the rest of a block in which
        // the input ends.
        buffer.clear();
        if (position < inputLength)
            input.read (buffer, position, (int) std::min<juce::int64> (n, inputLength - position));

        processor.processBlock (buffer, midi);
        output.write (buffer, n);
        progress.update (position + n);
    }

    output.commit();
}
} // namespace Renderer
