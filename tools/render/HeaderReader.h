#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Reads an input file's header bytes by offset and phrases what is wrong with them: every refusal is a
// RenderFailure that names the file.
class HeaderReader
{
public:
    using Bytes = std::array<unsigned char, 64>;

    // The open file fd, named file in messages; throws where it cannot be looked at.
    HeaderReader (int fd, const juce::File& file);

    // n (at most 64) bytes at offset; false where the file ends first. A read error throws.
    bool at (juce::int64 offset, int n, Bytes& out) const;

    [[noreturn]] void refuse (const juce::String& why) const;
    // "WHAT is not supported", and what is.
    [[noreturn]] void refuseUnsupported (const juce::String& what) const;

    const juce::File& file() const { return name; }
    juce::int64 size() const { return fileSize; }

private:
    int fd;
    juce::File name;
    juce::int64 fileSize = 0;
};
