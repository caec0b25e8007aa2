#pragma once

#include "EditorLayout.h"
#include "EditorScale.h"
#include "FuzzLook.h"
#include "FuzzPad.h"
#include "HoverTooltips.h"
#include "PaintedPanel.h"
#include "ParameterBindings.h"
#include "PluginProcessor.h"
#include "RefreshClock.h"
#include "WindowUpkeep.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <vector>

// The window: a 1040 x 810 layout drawn at any scale from 0.75 to 2 (aspect kept), refreshed
// 25 times a second. Each refresh repaints only what changed; the parts that never change are
// kept in one opaque image at the window's pixel scale.
class FuzzEditor : public juce::AudioProcessorEditor, private juce::ComponentListener
{
public:
    static constexpr int numModes = (int) modeNames.size();
    static constexpr int numKnobs = 8;
    static constexpr int designWidth = EditorLayout::width;
    static constexpr int designHeight = EditorLayout::height;
    static constexpr float minimumScale = EditorScale::minimum;
    static constexpr float maximumScale = EditorScale::maximum;

    explicit FuzzEditor (FuzzProcessor& processorToShow);
    ~FuzzEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // The 25 Hz tick of the refresh clock. The refresh mirrors the parameters into the widgets,
    // lights the mode and learn buttons, writes the learn texts and the read-outs, and repaints
    // what they changed; it does nothing while the window cannot be seen.
    void timerCallback();

    // The whole window drawn from scratch, with no cached layer: what the window must show
    // after every refresh, pixel for pixel, and the cost the layers are measured against.
    void paintFromScratch (juce::Graphics& g);

    // The window's size against the design size.
    float getScale() const { return scale; }

    // The painted read-outs, as the next paint shows them.
    juce::String statusLine() const { return panel.statusLine(); }
    juce::String oscillatorReadout() const { return panel.oscillatorReadout(); }
    juce::String padHint() const { return panel.padHint(); }
    juce::String midiLine() const { return panel.midiLine(); }

private:
    void refresh();
    void rememberScale();
    bool isOnScreen() const;
    // Whether the window can be seen, asked again; shown again, the refresh catches up at once.
    void updateShowing();
    // While the clock runs on a window's blanks, the processor publishes at them.
    void drivePublishing();
    void componentBroughtToFront (juce::Component&) override { updateShowing(); }
    void componentVisibilityChanged (juce::Component&) override { updateShowing(); }
    std::vector<juce::Component*> widgets();

    void diveStateChanged();

    FuzzProcessor& processorRef;
    EditorScale scaleMemory;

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

    // After the widgets: gone before them.
    ParameterBindings bindings { processorRef.parameterTree };

    bool diveHeld = false;

    // A minimised window is only known by asking the X server, so that is asked a few times a
    // second, not every tick. Being brought to front (restored) is heard at once from the
    // top-level window.
    static constexpr int refreshHz = 25, ticksBetweenShowingChecks = 6;
    bool showing = true;
    int ticksUntilShowingCheck = 0;
    juce::Component::SafePointer<juce::Component> watchedTopLevel;
    WindowUpkeep upkeep { refreshHz };

    float scale = 1.0f;
    bool layered = true;
    juce::Image layer;
    float layerPixelScale = 0.0f;

    PaintedPanel panel { processorRef };
    std::array<int, FuzzProcessor::numLearnSlots> learnShown {};

    HoverTooltips tooltips { *this };

    // Made at the end of construction, gone first in destruction.
    std::optional<RefreshClock> clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzEditor)
};
