/*
 * Gives the editor's widgets their shared colours, draws the rotary knobs and places the tooltips.
 * The constructor fills in the colour table, which widgets consult when they have no colour of
 * their own. Knob drawing works only from its arguments, while tooltip placement depends on the
 * scale the editor hands over each time it is laid out.
 */
#include "FuzzLook.h"

#include "Palette.h"

#include <cmath>

namespace
{
// Only in the knobs: the track under the value arc and the body's gradient.
const juce::Colour knobTrack { 0xff57384e };
const juce::Colour knobBodyTop { 0xff6d345d };
const juce::Colour knobBodyBottom { 0xff211322 };
} // namespace

FuzzLook::FuzzLook()
{
    // The "on" colours show while a button's toggle state is set, which is how the current mode
    // and a listening learn button light up.
    setColour (juce::TextButton::buttonColourId, Palette::panel);
    setColour (juce::TextButton::buttonOnColourId, Palette::acid);
    setColour (juce::TextButton::textColourOffId, Palette::bone);
    setColour (juce::TextButton::textColourOnId, Palette::ink);
    setColour (juce::Slider::thumbColourId, Palette::acid);
    setColour (juce::Slider::trackColourId, Palette::magenta);
    setColour (juce::Slider::textBoxTextColourId, Palette::bone);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ToggleButton::textColourId, Palette::muted);
    setColour (juce::ToggleButton::tickColourId, Palette::magenta);
    setColour (juce::ComboBox::backgroundColourId, Palette::panel);
    setColour (juce::ComboBox::textColourId, Palette::bone);
    setColour (juce::ComboBox::outlineColourId, Palette::magenta.withAlpha (0.4f));
    setColour (juce::PopupMenu::backgroundColourId, Palette::panel);
    setColour (juce::PopupMenu::textColourId, Palette::bone);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::magenta);
}

FuzzLook::~FuzzLook() = default;

void FuzzLook::drawRotarySlider (juce::Graphics& g,
                                 int x,
                                 int y,
                                 int width,
                                 int height,
                                 float sliderPos,
                                 float startAngle,
                                 float endAngle,
                                 juce::Slider&)
{
    // 9 px inset keeps the 3 px arcs inside the knob's area.
    const auto w = juce::jmax ((float) width - 18.0f, 0.0f);
    // Clamped like the width, so that an area under 18 px gives a zero radius, not a negative one.
    const auto h = juce::jmax ((float) height - 18.0f, 0.0f);
    const auto cx = (float) x + 9.0f + w / 2.0f;
    const auto cy = (float) y + 9.0f + h / 2.0f;
    // The shorter side decides, so the knob stays round: a 100 x 80 area at the origin gives w 82,
    // h 62, a radius of 31 and the centre (50, 40).
    const auto r = juce::jmin (w, h) / 2.0f;

    juce::Path track;
    // The final true starts a new sub-path; otherwise a line would lead into the arc from the
    // path's previous position.
    track.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (knobTrack);
    g.strokePath (track, juce::PathStrokeType (3.0f));

    // sliderPos is a proportion from 0 to 1: between 1.2 pi and 2.8 pi, 0.5 gives 2 pi, pointing
    // straight up.
    const auto angle = startAngle + sliderPos * (endAngle - startAngle);
    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, startAngle, angle, true);
    g.setColour (Palette::acid);
    g.strokePath (value, juce::PathStrokeType (3.0f));

    g.setGradientFill (juce::ColourGradient (knobBodyTop, cx, cy - r, knobBodyBottom, cx, cy + r, false));
    // Inset 6 px from the arcs' centre line; half of their 3 px stroke leaves a 4.5 px gap around
    // the body.
    g.fillEllipse (cx - r + 6.0f, cy - r + 6.0f, 2.0f * r - 12.0f, 2.0f * r - 12.0f);

    // Arc angles run clockwise from twelve o'clock; cos/sin want them from three o'clock.
    const auto t = angle - juce::MathConstants<float>::halfPi;
    g.setColour (Palette::bone);
    // Drawn after the body, which would otherwise cover it.
    g.drawLine ({ cx + 0.45f * r * std::cos (t),
                  cy + 0.45f * r * std::sin (t),
                  cx + 0.73f * r * std::cos (t),
                  cy + 0.73f * r * std::sin (t) },
                2.3f);
}

// Must be above zero, since getTooltipBounds divides by it.
void FuzzLook::setTooltipScale (float scale) { tooltipScale = scale; }

// At scale 2, a pointer at (400, 300) becomes (200, 150) here, and the window's transform brings
// it back to (400, 300).
juce::Rectangle<int>
FuzzLook::getTooltipBounds (const juce::String& tipText, juce::Point<int> position, juce::Rectangle<int> parentArea)
{
    // The tooltip window is transformed like the widgets: the position and the room it gets
    // arrive in window pixels, its bounds are wanted in design units.
    return juce::LookAndFeel_V4::getTooltipBounds (tipText,
                                                   (position.toFloat() / tooltipScale).roundToInt(),
                                                   (parentArea.toFloat() / tooltipScale).toNearestInt());
}
