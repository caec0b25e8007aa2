/*
 * Draws the window's fixed artwork and four text read-outs that follow the processor. refresh()
 * builds each text afresh and hands it to set(), which stores it and asks for a repaint only if
 * text or colour changed. paint() then draws the stored texts without looking at the processor.
 * Boxes are kept in unscaled layout units: set() scales them for the repaint, paint() scales the
 * whole context.
 */
#include "PaintedPanel.h"

#include "EditorLayout.h"
#include "Fonts.h"
#include "Logo.h"
#include "Palette.h"
#include "ParameterBindings.h"

namespace Layout = EditorLayout;

// These indices tie each box to its text in refresh() and to its font and alignment in paint(), so
// all three places must keep the same order.
PaintedPanel::PaintedPanel (const FuzzProcessor& processorToShow) : processor (processorToShow)
{
    readouts[0].box = Layout::statusLine;
    readouts[1].box = Layout::oscillatorReadout;
    readouts[2].box = Layout::padHint;
    readouts[3].box = Layout::midiLine;
}

void PaintedPanel::refresh (juce::Component& window, float scale)
{
    // The status line is the one read-out whose colour changes, so set() has to compare colours as
    // well as texts.
    const auto engaged = isOn (processor, "engage");
    set (readouts[0], statusLine(), engaged ? Palette::acid : Palette::muted, window, scale);
    set (readouts[1], oscillatorReadout(), Palette::muted, window, scale);
    set (readouts[2], padHint(), Palette::muted, window, scale);
    set (readouts[3], midiLine(), Palette::muted, window, scale);
}

namespace
{
// Text drawn into a box stays in it but for a pixel or two of antialiasing and glyph overhang.
constexpr int readoutMargin = 3;
} // namespace

void PaintedPanel::set (
    Readout& readout, const juce::String& text, juce::Colour colour, juce::Component& window, float scale)
{
    if (text == readout.text && colour == readout.colour)
        return;
    readout.text = text;
    readout.colour = colour;
    // Scaled first, then rounded outwards, so no partly covered pixel is missed. At a scale of
    // 1.5, a box from x = 10 to 110 grows to 7 to 113, scales to 10.5 to 169.5 and repaints 10 to
    // 170.
    window.repaint ((readout.box.expanded (readoutMargin).toFloat() * scale).getSmallestIntegerContainer());
}

juce::String PaintedPanel::statusLine() const
{
    // Engage decides first: while it is off, the free-run setting does not show.
    if (! isOn (processor, "engage"))
        return "CAGED / DRY SIGNAL";
    return isOn (processor, "free") ? "UNLEASHED / FREE RUN" : "UNLEASHED / INPUT-DRIVEN";
}

juce::String PaintedPanel::oscillatorReadout() const
{
    // Six significant digits, no trailing zeros: what juce::String makes of a float.
    const auto hz = processor.engine.oscFrequency.load (std::memory_order_acquire);
    return "OSC  " + juce::String (hz, 0) + " Hz    /    " + (isOn (processor, "dive") ? "DIVING" : "READY");
}

juce::String PaintedPanel::padHint() const
{
    return isOn (processor, "latch") ? "TAP TO UNLEASH / TAP AGAIN TO CAGE"
                                     : "TOUCH TO UNLEASH / RELEASE TO RETURN DRY";
}

juce::String PaintedPanel::midiLine() const
{
    const auto code = processor.lastMidiCode.load (std::memory_order_acquire);
    const auto value = processor.lastMidiValue.load (std::memory_order_acquire);
    // A negative code stands for no message to show, and the line gives a hint instead.
    if (code < 0)
        return "MIDI: Learn X, Y, then Touch.";
    // Codes up to 127 are controller numbers, higher ones are notes shifted by 128: code 7 with
    // value 100 reads "CC 7 / 100", code 188 reads "NOTE 60".
    return "MIDI: " + (code > 127 ? "NOTE " + juce::String (code - 128) : "CC " + juce::String (code)) + " / "
           + juce::String (value);
}

void PaintedPanel::paint (juce::Graphics& g, float scale, bool withStaticParts, bool withReadouts) const
{
    if (withStaticParts)
    {
        // Filled before the scale is applied, so the background covers the whole clip at any
        // scale. The opacity is then set to full for the logo, which is drawn with whatever
        // opacity is current.
        g.fillAll (Palette::ink);
        g.setOpacity (1.0f);
    }

    // Undoes the scale on return, so the caller gets its context back unscaled.
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (scale));

    const auto text = [&g] (const juce::String& s, juce::Rectangle<int> box, juce::Justification j)
    { g.drawText (s, box, j, true); };
    // Sets font and colour for itself, and only when it draws. The static blocks between the
    // read-outs therefore set their own again and cannot rely on what came before.
    const auto readout = [&] (const Readout& r, const juce::Font& font, juce::Justification j)
    {
        // The clip is tested with the same margin that set() repaints, so glyph overhang is
        // redrawn along with the box.
        if (withReadouts && g.clipRegionIntersects (r.box.expanded (readoutMargin)))
        {
            g.setFont (font);
            g.setColour (r.colour);
            g.drawText (r.text, r.box, j, true);
        }
    };
    const auto left = juce::Justification::centredLeft;
    const auto centred = juce::Justification::centred;

    if (withStaticParts)
    {
        Logo::draw (g, Layout::logo);

        g.setFont (Fonts::grunge (40.0f));
        g.setColour (Palette::acid);
        text ("GNARL", Layout::titleFirstWord, left);
        g.setColour (Palette::magenta);
        text ("BOX", Layout::titleSecondWord, left);

        g.setFont (Fonts::sans (10.0f));
        g.setColour (Palette::muted);
        text ("MORVANE / 004    /    DO NOT FEED THE FEEDBACK", Layout::footer, left);

        g.setColour (Palette::magenta.withAlpha (0.3f));
        for (const int y : Layout::ruleYs)
            g.drawHorizontalLine (y, (float) Layout::contentLeft, (float) Layout::contentRight);
    }

    // Static parts and read-outs alternate from here on, which keeps one drawing order whether
    // they are painted together or apart.
    readout (readouts[0], Fonts::sans (13.0f, juce::Font::bold), left);
    readout (readouts[1], Fonts::sans (11.0f), left);

    if (withStaticParts)
    {
        g.setFont (Fonts::sans (11.0f));
        g.setColour (Palette::muted);
        text ("X", Layout::rowLabel (Layout::xRow), left);
        text ("Y", Layout::rowLabel (Layout::yRow), left);
    }

    readout (readouts[2], Fonts::sans (11.0f), centred);

    if (withStaticParts)
    {
        g.setFont (Fonts::grunge (48.0f));
        g.setColour (Palette::magenta.withAlpha (0.12f));
        text ("BEAUTIFULLY UNSTABLE", Layout::slogan, centred);

        g.setFont (Fonts::sans (11.0f));
        g.setColour (Palette::muted);
        text ("X: SAG + FOLD + GATE     /     Y: OSCILLATOR + FEEDBACK     /     DIVE: PITCH COLLAPSE",
              Layout::legend,
              centred);
    }

    readout (readouts[3], Fonts::sans (11.0f), left);

    if (withStaticParts)
    {
        g.setFont (Fonts::sans (11.0f));
        g.setColour (Palette::muted);
        text (juce::String (JucePlugin_VersionString) + " / GRITKILN",
              Layout::version,
              juce::Justification::centredRight);
    }
}
