#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The window's tooltips, there only while the mouse moves over it. A tooltip window asks the X
// server where the mouse is ten and eight times a second (its own timer and the desktop's mouse
// poll it starts) for as long as it exists, also while the window sits idle under a resting
// mouse or minimised: here it is made at the first mouse event over the window and dropped a
// few seconds after the last one, or when the mouse leaves.
class HoverTooltips : private juce::MouseListener
{
public:
    explicit HoverTooltips (juce::Component& windowToWatch);
    ~HoverTooltips() override;

    // The window's scale, which the tooltip window is drawn at like the widgets.
    void setTransform (juce::AffineTransform transform);

    // From the window's refresh: drops the tooltip window once the mouse has been still or away.
    void tick();

private:
    void mouseEnter (const juce::MouseEvent&) override { activity(); }
    void mouseMove (const juce::MouseEvent&) override { activity(); }
    void mouseDown (const juce::MouseEvent&) override { activity(); }
    void mouseDrag (const juce::MouseEvent&) override { activity(); }
    void mouseExit (const juce::MouseEvent& event) override;
    void activity();

    static constexpr juce::uint32 stillMs = 8000, tipDelayMs = 600;
    juce::Component& window;
    juce::AffineTransform tipTransform;
    juce::uint32 lastActivityMs = 0;
    std::optional<juce::TooltipWindow> tooltips;
};
