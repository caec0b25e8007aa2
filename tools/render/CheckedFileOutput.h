#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// An output stream on a file descriptor that reports every failure. JUCE's FileOutputStream takes a
// short write for success and its writers ignore the result of their last flush, so a full disk could
// pass for a finished file. The first error of any write, seek or flush, or a size on disk other than
// what was written, lands in outcome when the stream is destroyed (the writer owns and destroys it).
// The descriptor stays open: its owner names the file afterwards.
class CheckedFileOutput final : public juce::OutputStream
{
public:
    CheckedFileOutput (int descriptor, juce::String& outcomeToSet);
    ~CheckedFileOutput() override;

    juce::String firstError() const { return error.isEmpty() ? "the writer failed" : error; }

    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;
    void flush() override;

private:
    bool writeOut();
    bool fail (const char* what);

    int fd;
    juce::String& outcome;
    juce::String error;
    std::vector<char> pending; // written at pendingStart when full, on a seek and at the end
    juce::int64 pendingStart = 0, position = 0, end = 0;
};
