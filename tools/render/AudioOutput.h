#pragma once

#include "CheckedFileOutput.h"
#include "OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// The output file in the format its extension names, written through OutputFile and
// CheckedFileOutput so that nothing but a complete file ever takes the output's name. Integer samples
// are rounded to the output's size here, so samples that fit it (an 8- to 24-bit input, caged) are
// written unchanged; JUCE's own float-to-integer step scales by 2^31 - 1 and truncates.
class AudioOutput
{
public:
    // Throws RenderFailure for an output format or sample size it cannot write.
    static std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file, int bits);

    AudioOutput (const juce::File& file,
                 const std::vector<juce::File>& protectedFiles,
                 double sampleRate,
                 int channels,
                 int bits);

    void write (const juce::AudioBuffer<float>& buffer, int n);

    // Finishes the file, checks that every byte reached it and gives it the output's name.
    void commit();

private:
    juce::File file;
    std::unique_ptr<juce::AudioFormat> format;
    OutputFile output;
    juce::String outcome;
    CheckedFileOutput* stream = nullptr; // owned by the writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<int> ints[2];
};
