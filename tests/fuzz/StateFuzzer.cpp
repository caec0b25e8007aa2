// Feeds arbitrary bytes to the processor's state restore, then saves and restores the result.
#include "PluginProcessor.h"

#include <cstdint>

namespace
{
// Made once and never destroyed: JUCE's shutdown must not run from static destructors.
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
FuzzProcessor* instance = nullptr;

FuzzProcessor& processor()
{
    if (instance == nullptr)
    {
        juceRuntime = new juce::ScopedJuceInitialiser_GUI();
        instance = new FuzzProcessor();
    }
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    return 0;
}
