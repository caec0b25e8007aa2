#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Recolours JUCE's standard widgets in the editor palette and draws the knobs.
class FuzzLook : public juce::LookAndFeel_V4
{
public:
    FuzzLook();
    ~FuzzLook() override;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzLook)
};

// The playing surface: a press engages the effect (or toggles it with latch on) and sets X/Y,
// a drag moves them, a release disengages unless latched. No timer: the editor repaints it.
class FuzzPad : public juce::Component
{
public:
    explicit FuzzPad (FuzzProcessor& processorToControl);
    ~FuzzPad() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

private:
    void move (const juce::MouseEvent& event);
    // Disengages (unless latched) and closes the gestures a press opened.
    void release();

    FuzzProcessor& processor;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzPad)
};

// The window: a fixed 1040 x 810 layout, refreshed 25 times a second.
class FuzzEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int numModes = 4;
    static constexpr int numKnobs = 8;

    explicit FuzzEditor (FuzzProcessor& processorToShow);
    ~FuzzEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The 25 Hz refresh: lights the mode and learn buttons, writes the learn texts, repaints.
    void timerCallback() override;

    // The painted read-outs, as the next paint shows them.
    juce::String statusLine() const;
    juce::String oscillatorReadout() const;
    juce::String padHint() const;
    juce::String midiLine() const;

private:
    // A widget shown from a parameter: the refresh mirrors the parameter's raw value into it and
    // the widget's handlers write back through the parameter object. No parameter listener:
    // writes made on the audio thread (MIDI, kills, automation) must not reach the widget there.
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

    void bind (SliderBinding& binding, juce::Slider& slider, const char* parameterId);
    void bind (ButtonBinding& binding, juce::Button& button, const char* parameterId);
    void mirrorParameters();

    void diveStateChanged();
    bool isOn (const char* parameterId) const;

    FuzzProcessor& processorRef;

    // Declared before every widget: built before them, destroyed after them.
    FuzzLook look;
    FuzzPad pad;

    std::array<juce::TextButton, numModes> modeButtons;
    std::array<juce::TextButton, FuzzProcessor::numLearnSlots> learnButtons;
    std::array<juce::Slider, numKnobs> knobs;
    std::array<juce::Label, numKnobs> knobLabels;

    juce::TextButton unleashButton { "UNLEASH" };
    juce::TextButton diveButton { "HOLD TO DIVE" };
    juce::TextButton killButton { "KILL" };
    juce::TextButton clearMidiButton { "CLEAR MIDI" };

    juce::ToggleButton latchToggle { "LATCH" };
    juce::ToggleButton freeRunToggle { "FREE RUN" };
    juce::ToggleButton invertToggle { "INVERT TOUCH" };
    juce::ToggleButton roamToggle { "ROAM" };

    juce::ComboBox presetBox;
    juce::Slider xSlider, ySlider;

    // The eight knobs, then X and Y; UNLEASH, then LATCH, FREE RUN, INVERT TOUCH and ROAM.
    std::array<SliderBinding, numKnobs + 2> sliderBindings;
    std::array<ButtonBinding, 5> buttonBindings;

    bool diveHeld = false;

    juce::TooltipWindow tooltipWindow { this, 600 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzEditor)
};
