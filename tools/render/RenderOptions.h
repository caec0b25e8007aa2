#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// What the command line asks for. parse throws RenderFailure for anything it does not take.
struct RenderOptions
{
    juce::File input, output, state;
    std::optional<int> preset;
    std::vector<std::pair<juce::String, juce::String>> sets;
    bool caged = false;
    int blockSize = 256;
    double tailSeconds = 0.0;
    int bits = 24;
    bool showHelp = false;

    static RenderOptions parse (const juce::StringArray& args);

    // The usage, then every parameter and preset.
    static juce::String helpText();
};
