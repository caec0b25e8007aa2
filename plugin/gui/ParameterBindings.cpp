/*
 * Connects sliders and buttons to parameters in both directions without letting one direction echo
 * into the other. Each bind() appends an entry to a list, installs handlers on the widget that
 * write edits to the parameter at once, and then shows the current value. The way back is polled:
 * mirror() compares the raw values with what is displayed and updates only widgets that differ.
 * Both bind() and mirror() set widgets without notification, so displaying a value never counts as
 * an edit.
 */
#include "ParameterBindings.h"

#include "ExactCompare.h"

#include <cmath>

bool isOn (const FuzzProcessor& processor, const char* parameterId)
{
    // The pointer is dereferenced unchecked, so the id must name an existing parameter; the two
    // gesture functions below ignore an unknown id instead.
    return isOn (processor.parameterTree.getRawParameterValue (parameterId)->load());
}

void beginGesture (FuzzProcessor& processor, const char* parameterId)
{
    if (auto* parameter = processor.parameterTree.getParameter (parameterId))
        parameter->beginChangeGesture();
}

void endGesture (FuzzProcessor& processor, const char* parameterId)
{
    if (auto* parameter = processor.parameterTree.getParameter (parameterId))
        parameter->endChangeGesture();
}

ParameterBindings::ParameterBindings (ParameterTree& parameterTree) : tree (parameterTree) {}

void ParameterBindings::bind (juce::Slider& slider, const char* parameterId)
{
    auto* parameter = tree.getParameter (parameterId);
    jassert (parameter != nullptr);
    // Taken before push_back, so it is the new entry's position; entries are never removed or
    // reordered, which keeps it valid for the handler.
    const auto index = sliders.size();
    sliders.push_back ({ &slider, parameter, tree.getRawParameterValue (parameterId), 0.0f });

    // The parameter's own range, value texts and default, as JUCE's slider attachment sets them up.
    const auto& range = parameter->getNormalisableRange();
    // Set before the first setValue below, because a slider constrains values to its current
    // range.
    slider.setNormalisableRange ({ range.start, range.end, range.interval, range.skew, range.symmetricSkew });
    // The slider works in real units and the parameter's texts in 0 to 1: on a linear 0 to 10
    // range, 5 is looked up as 0.5.
    slider.textFromValueFunction = [parameter] (double value)
    { return parameter->getText (parameter->convertTo0to1 ((float) value), 0); };
    slider.valueFromTextFunction = [parameter] (const juce::String& text)
    { return (double) parameter->convertFrom0to1 (parameter->getValueForText (text)); };
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));

    // Drags, double-clicks and typed values all arrive between a drag start and end.
    slider.onDragStart = [parameter] { parameter->beginChangeGesture(); };
    slider.onDragEnd = [parameter] { parameter->endChangeGesture(); };
    slider.onValueChange = [this, index]
    {
        auto& binding = sliders[index];
        const auto normalised = binding.parameter->convertTo0to1 ((float) binding.slider->getValue());
        if (! exactlyEqual (binding.parameter->getValue(), normalised))
            binding.parameter->setValueNotifyingHost (normalised);
        // Marks the edit as already displayed, so the next mirror() does not set the slider again
        // under the user's hand.
        binding.shown = binding.value->load();
    };

    auto& binding = sliders[index];
    binding.shown = binding.value->load();
    slider.setValue (binding.shown, juce::dontSendNotification);
}

void ParameterBindings::bind (juce::Button& button, const char* parameterId)
{
    auto* parameter = tree.getParameter (parameterId);
    jassert (parameter != nullptr);
    const auto index = buttons.size();
    buttons.push_back ({ &button, parameter, tree.getRawParameterValue (parameterId) });

    button.onClick = [this, index]
    {
        // JUCE flips a toggling button before onClick, so this reads the new state. The button
        // must already toggle on click, as bind() does not enable that.
        const auto& binding = buttons[index];
        const auto normalised = binding.parameter->convertTo0to1 (binding.button->getToggleState() ? 1.0f : 0.0f);
        if (! exactlyEqual (binding.parameter->getValue(), normalised))
        {
            binding.parameter->beginChangeGesture();
            binding.parameter->setValueNotifyingHost (normalised);
            binding.parameter->endChangeGesture();
        }
    };

    button.setToggleState (isOn (buttons[index].value->load()), juce::dontSendNotification);
}

void ParameterBindings::mirror()
{
    for (auto& binding : sliders)
    {
        const auto value = binding.value->load();
        // A NaN would never compare equal and would be set again at every tick.
        if (! exactlyEqual (value, binding.shown) && ! (std::isnan (value) && std::isnan (binding.shown)))
        {
            // Keeps the raw value, not the slider's: with an interval of 0.1, a raw 0.234 displays
            // as 0.2 and would differ from the slider at every call.
            binding.shown = value;
            binding.slider->setValue (value, juce::dontSendNotification);
        }
    }

    // The toggle state itself serves as the remembered value, so a raw change that leaves on or
    // off the same touches nothing.
    for (auto& binding : buttons)
        if (const auto on = isOn (binding.value->load()); on != binding.button->getToggleState())
            binding.button->setToggleState (on, juce::dontSendNotification);
}
