#pragma once

#include "FiniteParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The plug-in's parameters by ID: the objects the host sees (owned by the processor), each one's
// value in its own units as the audio thread reads it, and the tree a state is saved from and
// restored into (<GNARLBOX><PARAM id=".." value=".."/>..., children in ID order).
//
// It does what JUCE's AudioProcessorValueTreeState did here, without its timer: that one starts
// with every processor and keeps JUCE's timer thread awake ten times a second for the life of the
// process. Nothing here runs between calls: the raw values follow every setValue (the parameter
// classes update them), and a save reads them.
class ParameterTree
{
public:
    // Adds every parameter of the parameter table to the processor, in host order.
    ParameterTree (juce::AudioProcessor& processor, const juce::Identifier& stateType);

    // Nullptr for an unknown ID.
    juce::RangedAudioParameter* getParameter (juce::StringRef parameterId) const noexcept;
    std::atomic<float>* getRawParameterValue (juce::StringRef parameterId) const noexcept;

    // The state tree with every parameter's value now; a copy, which the caller may change.
    juce::ValueTree copyState();

    // Takes the tree as the state: each parameter it names gets its value (its default where the
    // child has none), through setValueNotifyingHost where that differs from the value now; the
    // others keep theirs. Children and properties it does not know are kept and saved again.
    void replaceState (const juce::ValueTree& newState);

private:
    struct Entry
    {
        juce::RangedAudioParameter* parameter;
        LiveValue* live;
        juce::ValueTree child;
    };

    Entry* find (const juce::String& parameterId);
    const Entry* find (const juce::String& parameterId) const;
    void addMissingChildren();

    juce::CriticalSection stateLock; // saves and restores, from any thread but the audio thread
    juce::ValueTree state;
    std::vector<Entry> entries; // in ID order, as the saved children are

    JUCE_DECLARE_NON_COPYABLE (ParameterTree)
};
