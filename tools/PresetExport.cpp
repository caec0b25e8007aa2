// Writes the factory presets as VST3 preset files, taken from the processor itself:
//   gnarlbox-presets VST3_FOLDER
// VST3_FOLDER gets one "<name>.vstpreset" per preset, holding the plug-in's state block with the
// preset applied as the component state. (The LV2 bundle's presets are port values, written by
// gnarlbox-lv2-turtle.)

#include "PluginProcessor.h"

#include <cmath>
#include <iostream>

namespace
{
bool withinTolerance (float a, float b) { return std::abs (a - b) < 1.0e-6f; }

// Every parameter to the far end of its range from where it is.
void moveAwayFromDefaults (FuzzProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);
}

// The plug-in's whole state with preset (index) applied to the defaults. A restore replaces every
// parameter (those a block leaves out return to their defaults), so this is what any preset
// block amounts to.
juce::MemoryBlock presetState (int index)
{
    FuzzProcessor processor;
    processor.preset (index);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// True when the block, restored into a processor whose parameters are all moved away from
// their defaults, gives every parameter of a fresh processor with preset (index) applied.
bool restoresPreset (const juce::MemoryBlock& block, int index)
{
    FuzzProcessor expected, restored;
    expected.preset (index);
    moveAwayFromDefaults (restored);
    restored.setStateInformation (block.getData(), (int) block.getSize());

    const auto& a = expected.getParameters();
    const auto& b = restored.getParameters();
    for (int i = 0; i < a.size(); ++i)
        if (! withinTolerance (a[i]->getValue(), b[i]->getValue()))
            return false;
    return true;
}

// The VST3 preset file: header ("VST3", version 1, the component's class ID in 32 hex digits,
// offset of the chunk list), the component state, then the chunk list, all little-endian.
juce::MemoryBlock vstPreset (const juce::MemoryBlock& componentState)
{
    // JUCE's VST3 wrapper declares its component class as (0xABCDEF01, 0x9182FAEB, manufacturer
    // code, plug-in code); outside Windows the ID's bytes are those four words, big-endian.
    const auto classId = juce::String::toHexString ((juce::int64) 0xABCDEF01).paddedLeft ('0', 8)
                         + juce::String::toHexString ((juce::int64) 0x9182FAEB).paddedLeft ('0', 8)
                         + juce::String::toHexString ((juce::int64) JucePlugin_ManufacturerCode).paddedLeft ('0', 8)
                         + juce::String::toHexString ((juce::int64) JucePlugin_PluginCode).paddedLeft ('0', 8);
    jassert (classId.length() == 32);

    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    const auto stateSize = (juce::int64) componentState.getSize();

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classId.toUpperCase().toRawUTF8(), 32);
    out.writeInt64 (headerSize + stateSize);
    out.write (componentState.getData(), componentState.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 (stateSize);
    return out.getMemoryBlock();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc != 2)
    {
        std::cerr << "usage: gnarlbox-presets VST3_FOLDER\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "gnarlbox-presets: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    for (int i = 0; i < FuzzProcessor::numPresets; ++i)
    {
        const auto* name = factoryPresets[(size_t) i].name;
        const auto block = presetState (i);
        if (! restoresPreset (block, i))
        {
            std::cerr << "gnarlbox-presets: the state of \"" << name << "\" does not restore as the preset\n";
            return 1;
        }

        const auto file = folder.getChildFile (juce::String (name) + ".vstpreset");
        const auto preset = vstPreset (block);
        if (! file.replaceWithData (preset.getData(), preset.getSize()))
        {
            std::cerr << "gnarlbox-presets: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
