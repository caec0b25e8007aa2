/*
 * Encodes rendered blocks of float samples as WAV, AIFF or FLAC. The constructor settles the
 * format before the temporary file is made, then chains the writer, a CheckedFileOutput and the
 * descriptor of output. commit takes this apart in order: destroying the writer fills outcome, and
 * an empty outcome lets the file take its name. The writer is gone after that, so no write may
 * follow.
 */
#include "AudioOutput.h"

#include "JuceCompat.h"
#include "RenderFailure.h"

#include <cmath>

std::unique_ptr<juce::AudioFormat> AudioOutput::formatFor (const juce::File& file, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    // The extension keeps its dot and is lowered, so OUT.WAV counts as .wav; a name without an
    // extension reaches the throw below.
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aif" || ext == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        throw RenderFailure { "cannot tell the output format from \"" + file.getFileName()
                              + "\" (use .wav, .aiff or .flac)" };

    if (! format->getPossibleBitDepths().contains (bits))
        throw RenderFailure { format->getFormatName() + " cannot hold " + juce::String (bits) + "-bit samples" };
    return format;
}

AudioOutput::AudioOutput (
    const juce::File& f, const std::vector<juce::File>& protectedFiles, double sampleRate, int channels, int bits) :
    file (f),
    format (formatFor (f, bits)), output (f, protectedFiles)
{
    auto checked = std::make_unique<CheckedFileOutput> (output.descriptor(), outcome);
    stream = checked.get();
    std::unique_ptr<juce::OutputStream> owned (checked.release());
    writer = JuceCompat::createWriterFor (*format, owned, sampleRate, channels, bits);
    if (writer == nullptr)
        throw RenderFailure { "cannot write " + format->getFormatName() + " to " + file.getFullPathName() };
}

void AudioOutput::write (const juce::AudioBuffer<float>& buffer, int n)
{
    bool written = false;
    if (writer->isFloatingPoint())
        written = writer->writeFromAudioSampleBuffer (buffer, 0, n);
    else
    {
        // Rounded at the output's own size, then left-justified in 32 bits as the writer takes it.
        const auto bits = writer->getBitsPerSample();
        const auto scale = std::ldexp (1.0, bits - 1);
        // One entry more than ints has, so the list ends in a null pointer even for two channels,
        // the most a buffer may have here.
        const int* channels[3] = {};
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            ints[c].resize ((size_t) n);
            const auto* in = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                // At 16 bits scale is 32768: 0.25 becomes 8192 and is stored as 8192 * 65536,
                // while 1.0 is held at 32767, the largest value there is. NaN fails both
                // comparisons and becomes 0, since converting it to an integer is undefined.
                const auto x = (double) in[i] * scale;
                const auto q = x >= scale - 1.0   ? scale - 1.0
                               : x <= -scale      ? -scale
                               : ! std::isnan (x) ? std::nearbyint (x)
                                                  : 0.0;
                ints[c][(size_t) i] = (int) ((std::int64_t) q * (std::int64_t) (1LL << (32 - bits)));
            }
            channels[c] = ints[c].data();
        }
        written = writer->write (channels, n);
    }

    if (! written)
        throw RenderFailure { "write error on " + file.getFullPathName() + ": " + stream->firstError() };
}

void AudioOutput::commit()
{
    writer.reset(); // finishes the file and destroys the stream, which reports into outcome
    // Throwing here leaves output uncommitted, so its destructor discards the file.
    if (outcome.isNotEmpty())
        throw RenderFailure { "write error on " + file.getFullPathName() + ": " + outcome };
    output.commit();
}
