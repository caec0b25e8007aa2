#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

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

    // Tooltips are laid out in design units and drawn through the editor's scale, like the widgets.
    void setTooltipScale (float scale);
    juce::Rectangle<int>
    getTooltipBounds (const juce::String& tipText, juce::Point<int> position, juce::Rectangle<int> parentArea) override;

private:
    float tooltipScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzLook)
};

// The playing surface: a press engages the effect (or toggles it with latch on) and sets X/Y,
// a drag moves them, a release disengages unless latched. No timer: the editor refreshes it.
class FuzzPad : public juce::Component
{
public:
    explicit FuzzPad (FuzzProcessor& processorToControl);
    ~FuzzPad() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    // Reads X, Y, the glow and the scope, and repaints only the areas their change touches.
    // The pad always draws what its last refresh read.
    void refresh();

    // The part that never changes: fill, logo and grid. The pad paints it itself unless told
    // that its parent keeps it in a cached layer behind the pad.
    void paintStatic (juce::Graphics& g) const;
    void setPaintsStatic (bool shouldPaintStatic) { paintsStatic = shouldPaintStatic; }

private:
    struct Frame
    {
        float x = 0.0f, y = 0.0f;
        juce::Colour glow;
        std::array<float, FuzzEngine::scopeSize> scope {};
    };

    Frame read() const;
    void paintLive (juce::Graphics& g) const;
    void move (const juce::MouseEvent& event);
    // Disengages (unless latched) and closes the gestures a press opened.
    void release();

    FuzzProcessor& processor;
    const std::atomic<float>& xValue;
    const std::atomic<float>& yValue;
    Frame frame;
    bool paintsStatic = true;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzPad)
};

// The window: a 1040 x 810 layout drawn at any scale from 0.75 to 2 (aspect kept), refreshed
// 25 times a second. Each refresh repaints only what changed; the parts that never change are
// kept in one opaque image at the window's pixel scale.
class FuzzEditor : public juce::AudioProcessorEditor, private juce::Timer, private juce::ComponentListener
{
public:
    static constexpr int numModes = (int) modeNames.size();
    static constexpr int numKnobs = 8;
    static constexpr int designWidth = 1040;
    static constexpr int designHeight = 810;
    static constexpr float minimumScale = 0.75f;
    static constexpr float maximumScale = 2.0f;

    explicit FuzzEditor (FuzzProcessor& processorToShow);
    ~FuzzEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // The 25 Hz refresh: mirrors the parameters into the widgets, lights the mode and learn
    // buttons, writes the learn texts and the read-outs, and repaints what they changed.
    // Does nothing while the window cannot be seen.
    void timerCallback() override;

    // The whole window drawn from scratch, with no cached layer: what the window must show
    // after every refresh, pixel for pixel, and the cost the layers are measured against.
    void paintFromScratch (juce::Graphics& g);

    // The window's size against the design size.
    float getScale() const { return scale; }

    // Where the size the user gives the window is remembered (not in the plug-in state), and the
    // scale a new window opens at: the one remembered, else what the desktop's dpi asks for.
    static juce::PropertiesFile::Options sizeSettingsOptions();
    static float preferredScale();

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

    // The painted texts that change, as the last refresh made them.
    struct Readout
    {
        juce::Rectangle<int> box;
        juce::String text;
        juce::Colour colour;
    };

    void refresh();
    void refreshReadouts();
    void setReadout (Readout& readout, const juce::String& text, juce::Colour colour);
    void paintPanel (juce::Graphics& g, bool withStaticParts, bool withReadouts);
    void rememberScale();
    bool isOnScreen() const;
    // Whether the window can be seen, asked again; on a change the refresh rate follows.
    void updateShowing();
    void componentBroughtToFront (juce::Component&) override { updateShowing(); }
    void componentVisibilityChanged (juce::Component&) override { updateShowing(); }
    std::vector<juce::Component*> widgets();

    void diveStateChanged();
    bool isOn (const char* parameterId) const;

    FuzzProcessor& processorRef;
    juce::PropertiesFile sizeSettings { sizeSettingsOptions() };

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
    int ticksSinceKeepAlive = 0;

    // A minimised window is only known by asking the X server, so while shown that is asked a few
    // times a second, not every tick; hidden, the timer slows to the checks alone. Being brought
    // to front (restored) is heard at once from the top-level window.
    static constexpr int refreshHz = 25, hiddenCheckMs = 250, ticksBetweenShowingChecks = 6;
    bool showing = true;
    int ticksUntilShowingCheck = 0;
    juce::Component::SafePointer<juce::Component> watchedTopLevel;

    float scale = 1.0f;
    bool layered = true;
    juce::Image layer;
    float layerPixelScale = 0.0f;

    std::array<Readout, 4> readouts; // status line, oscillator, pad hint, MIDI line
    std::array<int, FuzzProcessor::numLearnSlots> learnShown {};

    juce::TooltipWindow tooltipWindow { this, 600 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzEditor)
};
