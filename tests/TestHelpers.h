#pragma once

#include "PluginProcessor.h"

#include <limits>
#include <vector>

namespace testhelpers
{
// A parameter's value as the processor uses it, also before the host has heard of it.
inline float raw (FuzzProcessor& processor, const char* parameterId)
{
    for (int i = 0; i < FuzzProcessor::numParameters; ++i)
        if (juce::String (FuzzProcessor::id (i)) == parameterId)
            return processor.currentValue (i);
    jassertfalse;
    return std::numeric_limits<float>::quiet_NaN();
}

inline juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

inline void processBlock (FuzzProcessor& processor, int samples, float value = 0.0f)
{
    auto buffer = constantBuffer (2, samples, value);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

inline juce::MemoryBlock stateOf (FuzzProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The XML text of a saved state.
inline juce::String stateText (FuzzProcessor& processor)
{
    const auto block = stateOf (processor);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Every parameter's raw value, in ID-table order.
inline std::vector<float> parameterValues (FuzzProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < FuzzProcessor::numParameters; ++i)
        values.push_back (raw (processor, FuzzProcessor::id (i)));
    return values;
}
} // namespace testhelpers
