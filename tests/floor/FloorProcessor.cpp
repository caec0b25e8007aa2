/*
 * Builds a plug-in fixed to one stereo input and one stereo output, and creates its editor and its
 * instances on request.
 */
#include "FloorProcessor.h"

#include "FloorEditor.h"

FloorProcessor::FloorProcessor() :
    AudioProcessor (BusesProperties()
                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

bool FloorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Both sides must match exactly, so mono, or a disabled main bus, is refused and input and
    // output channel counts stay equal.
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* FloorProcessor::createEditor() { return new FloorEditor (*this); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new FloorProcessor(); }
