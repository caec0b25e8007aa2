#pragma once

#include "AudioFileHeader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// The input file, checked before anything is rendered (AudioFileHeader, and for FLAC a full decode)
// and then read block by block. WAV and AIFF samples are decoded here, FLAC through JUCE's reader.
// Integer samples arrive exactly: n / 2^(bits - 1), which a float holds for up to 24 bits (32-bit
// integer samples are rounded to a float's 24 significant bits). Reads that come back short or fail
// are errors, never silence.
class InputAudio
{
public:
    explicit InputAudio (const juce::File& file);
    ~InputAudio();

    const AudioFileHeader& header() const { return info; }

    // Frames [position, position + n) into the buffer's first n samples of each channel.
    void read (juce::AudioBuffer<float>& buffer, juce::int64 position, int n);

    InputAudio (const InputAudio&) = delete;
    InputAudio& operator= (const InputAudio&) = delete;

private:
    void readFile (juce::AudioBuffer<float>& buffer, juce::int64 position, int n);
    void readFlac (juce::AudioBuffer<float>& buffer, juce::int64 position, int n);

    juce::File file;
    int fd = -1;
    AudioFileHeader info;
    std::unique_ptr<juce::AudioFormatReader> flacReader;
    std::vector<unsigned char> bytes;
    std::vector<int> ints[2];
};
