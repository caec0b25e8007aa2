#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// Everything in the window that is not a widget: the parts that never change (background, logo,
// title, footer, rules, the X and Y labels, the slogan, the legend, the version) and four
// read-outs that follow the processor (status line, oscillator, pad hint, last MIDI).
class PaintedPanel
{
public:
    explicit PaintedPanel (const FuzzProcessor& processorToShow);

    // Reads the read-outs again and repaints, in a window drawn at scale, the boxes of those that
    // changed.
    void refresh (juce::Component& window, float scale);

    // In drawing order: the static parts, the read-outs as the last refresh made them, or both.
    // A read-out is drawn only where the clip reaches it.
    void paint (juce::Graphics& g, float scale, bool withStaticParts, bool withReadouts) const;

    // The read-outs' texts as they are now.
    juce::String statusLine() const;
    juce::String oscillatorReadout() const;
    juce::String padHint() const;
    juce::String midiLine() const;

private:
    struct Readout
    {
        juce::Rectangle<int> box;
        juce::String text;
        juce::Colour colour;
    };

    void set (Readout& readout, const juce::String& text, juce::Colour colour, juce::Component& window, float scale);

    const FuzzProcessor& processor;
    std::array<Readout, 4> readouts; // status line, oscillator, pad hint, MIDI line
};
