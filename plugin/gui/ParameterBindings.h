#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

// Whether a switch parameter is on, by the parameter table's one rule for its raw value.
bool isOn (const FuzzProcessor& processor, const char* parameterId);

// A user edit that a host should record as one change sits between these two.
void beginGesture (FuzzProcessor& processor, const char* parameterId);
void endGesture (FuzzProcessor& processor, const char* parameterId);

// Widgets shown from parameters: mirror() copies each parameter's raw value into its widget and
// the widget's handlers write back through the parameter object, with host notification. No
// parameter listener: writes made on the audio thread (MIDI, kills, automation) must not reach a
// widget there. Bound widgets must outlive the bindings' use, not the bindings.
class ParameterBindings
{
public:
    explicit ParameterBindings (ParameterTree& parameterTree);

    // The parameter's own range, value texts and default; drags, double-clicks and typed values
    // are one gesture each.
    void bind (juce::Slider& slider, const char* parameterId);
    // A click toggles the button; the new state is one complete gesture.
    void bind (juce::Button& button, const char* parameterId);

    // Sets every widget whose parameter changed since, without notification.
    void mirror();

private:
    struct SliderBinding
    {
        juce::Slider* slider = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
        const std::atomic<float>* value = nullptr;
        float shown = 0.0f;
    };

    struct ButtonBinding
    {
        juce::Button* button = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
        const std::atomic<float>* value = nullptr;
    };

    ParameterTree& tree;
    // The handlers find their binding by index: the lists may grow while widgets are bound.
    std::vector<SliderBinding> sliders;
    std::vector<ButtonBinding> buttons;

    JUCE_DECLARE_NON_COPYABLE (ParameterBindings)
};
