#pragma once

// The few calls whose form differs between JUCE 7 and JUCE 8, each behind one version test.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace JuceCompat
{
// A writer of the given format on stream. On success the writer owns the stream and stream is left
// empty; on failure stream keeps it.
inline std::unique_ptr<juce::AudioFormatWriter> createWriterFor (juce::AudioFormat& format,
                                                                 std::unique_ptr<juce::OutputStream>& stream,
                                                                 double sampleRate,
                                                                 int numChannels,
                                                                 int bitsPerSample)
{
#if JUCE_MAJOR_VERSION >= 8
    const auto options = juce::AudioFormatWriterOptions {}
                             .withSampleRate (sampleRate)
                             .withNumChannels (numChannels)
                             .withBitsPerSample (bitsPerSample);
    return format.createWriterFor (stream, options);
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer deletes it
    return writer;
#endif
}
} // namespace JuceCompat
