/*
 * Builds the plug-in's parameters from the parameter table and moves their values in and out of a
 * juce::ValueTree for saving and restoring. The constructor hands each parameter to the processor
 * and keeps an entry that ties together the object, its live value and its node in the tree.
 * Between calls the tree's values may be stale: a save writes the live values into the nodes just
 * before copying, and a restore rebinds the entries to the new tree's nodes before pushing values
 * out through the host. Saves and restores share one lock, while lookups take none.
 */
#include "ParameterTree.h"

#include "ExactCompare.h"
#include "Parameters.h"

#include <algorithm>
#include <memory>

namespace
{
const juce::Identifier parameterType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };

using FloatParameter = FiniteParameter<juce::AudioParameterFloat, float>;
using BoolParameter = FiniteParameter<juce::AudioParameterBool, bool>;
using ChoiceParameter = FiniteWholeParameter<juce::AudioParameterChoice>;
using IntParameter = FiniteWholeParameter<juce::AudioParameterInt>;

// Records the LiveValue side of the object while its concrete type is still known; callers go on
// to hold it as a RangedAudioParameter. The recorded pointer owns nothing.
template <typename Parameter> std::unique_ptr<Parameter> keep (std::unique_ptr<Parameter> made, LiveValue*& live)
{
    live = made.get();
    return made;
}

std::unique_ptr<juce::RangedAudioParameter> make (const ParameterInfo& p, LiveValue*& live)
{
    const juce::ParameterID parameterId { p.id, 1 };

    switch (p.kind)
    {
        case ParameterKind::continuous:
        {
            // Two decimals, so -9 shows as "-9.00"; reading back takes the leading number and
            // gives 0 for text without one.
            const auto attributes =
                juce::AudioParameterFloatAttributes()
                    .withStringFromValueFunction ([] (float value, int) { return juce::String (value, 2); })
                    .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue(); });
            return keep (std::make_unique<FloatParameter> (parameterId,
                                                           p.name,
                                                           juce::NormalisableRange<float> (p.minimum, p.maximum),
                                                           p.defaultValue,
                                                           attributes),
                         live);
        }
        case ParameterKind::toggle:
            return keep (std::make_unique<BoolParameter> (parameterId, p.name, isOn (p.defaultValue)), live);
        case ParameterKind::choice:
            return keep (
                std::make_unique<ChoiceParameter> (parameterId,
                                                   p.name,
                                                   juce::StringArray (modeNames.data(), (int) modeNames.size()),
                                                   (int) p.defaultValue),
                live);
        case ParameterKind::midiCode:
            return keep (std::make_unique<IntParameter> (
                             parameterId, p.name, (int) p.minimum, (int) p.maximum, (int) p.defaultValue),
                         live);
    }
    return {};
}
} // namespace

ParameterTree::ParameterTree (juce::AudioProcessor& processor, const juce::Identifier& stateType) : state (stateType)
{
    for (const auto& p : parameterTable)
    {
        LiveValue* live = nullptr;
        auto parameter = make (p, live);
        // The raw pointers must be taken before release() empties the unique_ptr; they stay good
        // as long as the processor keeps its parameters.
        entries.push_back ({ parameter.get(), live, {} });
        processor.addParameter (parameter.release());
    }

    // Saved in ID order, as states have always been written.
    std::sort (entries.begin(),
               entries.end(),
               [] (const Entry& a, const Entry& b) { return a.parameter->paramID.compare (b.parameter->paramID) < 0; });
    // Has to follow the sort, because children are appended in the order of the entries.
    addMissingChildren();
}

ParameterTree::Entry* ParameterTree::find (const juce::String& parameterId)
{
    for (auto& entry : entries)
        if (entry.parameter->paramID == parameterId)
            return &entry;
    return nullptr;
}

const ParameterTree::Entry* ParameterTree::find (const juce::String& parameterId) const
{
    return const_cast<ParameterTree*> (this)->find (parameterId);
}

juce::RangedAudioParameter* ParameterTree::getParameter (juce::StringRef parameterId) const noexcept
{
    const auto* entry = find (juce::String (parameterId));
    return entry != nullptr ? entry->parameter : nullptr;
}

std::atomic<float>* ParameterTree::getRawParameterValue (juce::StringRef parameterId) const noexcept
{
    const auto* entry = find (juce::String (parameterId));
    return entry != nullptr ? &entry->live->raw : nullptr;
}

void ParameterTree::addMissingChildren()
{
    for (auto& entry : entries)
    {
        if (entry.child.isValid())
            continue;
        // The child gets no value here; copyState writes it before each copy. ValueTree is a
        // handle, so entry.child and the node in state are one and the same.
        entry.child = juce::ValueTree (parameterType);
        entry.child.setProperty (idProperty, entry.parameter->paramID, nullptr);
        state.appendChild (entry.child, nullptr);
    }
}

juce::ValueTree ParameterTree::copyState()
{
    const juce::ScopedLock lock (stateLock);
    for (auto& entry : entries)
        entry.child.setProperty (valueProperty, entry.live->raw.load(), nullptr);
    return state.createCopy();
}

void ParameterTree::replaceState (const juce::ValueTree& newState)
{
    const juce::ScopedLock lock (stateLock);
    // This shares newState's nodes instead of copying them, so later saves write into that same
    // tree.
    state = newState;

    // The old handles point into the former tree. Left valid, they would make addMissingChildren
    // skip their parameters, and saves would miss the new state.
    for (auto& entry : entries)
        entry.child = {};

    // A later child of the same ID wins.
    for (auto child : state)
    {
        if (! child.hasType (parameterType))
            continue;
        auto* entry = find (child.getProperty (idProperty).toString());
        if (entry == nullptr)
            continue;

        entry->child = child;
        auto* parameter = entry->parameter;
        // getDefaultValue is normalised, hence the conversion: output's -9 dB in -24..0 is held as
        // 0.625 and comes back as -9.
        const auto value =
            (float) child.getProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()));
        if (! exactlyEqual (value, entry->live->raw.load()))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    addMissingChildren();
}
