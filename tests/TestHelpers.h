#pragma once

#include "PluginProcessor.h"

namespace testhelpers
{
inline float raw (FuzzProcessor& processor, const char* parameterId)
{
    return processor.parameterTree.getRawParameterValue (parameterId)->load();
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

// Every parameter's raw value, in ID-table order.
inline std::vector<float> parameterValues (FuzzProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < FuzzProcessor::numParameters; ++i)
        values.push_back (raw (processor, FuzzProcessor::id (i)));
    return values;
}
} // namespace testhelpers
