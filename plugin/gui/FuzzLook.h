#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
