#pragma once

#include <juce_core/juce_core.h>

// What an input file holds, read from its header before any audio library sees it, and only if it is
// a kind the renderer decodes exactly: WAV (also RF64/BW64) and AIFF/AIFF-C with integer samples of
// 1 to 32 bits or 32-bit float, mono or stereo, and FLAC. Anything else is refused with a message that
// names it; so is a header that contradicts itself or the file's size. The sample data is not read.
struct AudioFileHeader
{
    enum class Container
    {
        wav,
        aiff,
        flac
    };

    Container container = Container::wav;
    juce::String formatName; // "WAV", "RF64", "AIFF", "AIFF-C", "FLAC"
    int channels = 0;
    int bitsPerSample = 0;  // significant bits
    int bytesPerSample = 0; // bytes each sample takes in the file (not for FLAC)
    bool isFloat = false;
    bool bigEndian = false;
    bool unsignedBytes = false; // WAV's 8-bit samples
    double sampleRate = 0;
    juce::int64 frames = 0;
    juce::int64 dataOffset = 0; // first sample's byte (not for FLAC)

    // Reads the header of the open file (fd) at path; throws RenderFailure.
    static AudioFileHeader read (int fd, const juce::File& file);

    // "16-bit integer WAV", "32-bit float AIFF-C", "24-bit FLAC".
    juce::String describe() const;
};
