#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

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
