/*
 * Turns presses and drags on an X/Y pad into parameter changes, and draws the pad from a snapshot
 * of the parameters and the audio engine. The mouse handlers only write to the processor.
 * refresh() then reads the values back through read(), repaints what differs from the last
 * snapshot and stores the new one, which is what paintLive() draws. A drag therefore shows at the
 * next refresh, not at once. Mouse mapping and drawing both take their area from padInner(), which
 * keeps the dot under the pointer.
 */
#include "FuzzPad.h"

#include "ExactCompare.h"
#include "Fonts.h"
#include "Logo.h"
#include "Palette.h"
#include "ParameterBindings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr float padMargin = 16.0f;
constexpr float glowRadius = 130.0f;
// Pixels per unit of sample value. Y grows downwards on screen, so a sample of 1 lies 70 px below
// the middle line and one of -1 lies 70 px above it.
constexpr float traceSwing = 70.0f;
constexpr float dotRadius = 5.0f;

// The pad less its margin on every side: 300 px of width leave 268. Below 32 px the size stops at
// zero instead of turning negative, and move() tests for that.
juce::Rectangle<float> padInner (juce::Rectangle<int> bounds)
{
    return { padMargin,
             padMargin,
             juce::jmax ((float) bounds.getWidth() - 2.0f * padMargin, 0.0f),
             juce::jmax ((float) bounds.getHeight() - 2.0f * padMargin, 0.0f) };
}
} // namespace

// Keeps references to the raw X and Y values, so the processor must outlive the pad and both IDs
// must exist. Reading a frame here gives a paint that comes before the first refresh real values
// to draw.
FuzzPad::FuzzPad (FuzzProcessor& processorToControl) :
    processor (processorToControl), xValue (*processorToControl.parameterTree.getRawParameterValue ("x")),
    yValue (*processorToControl.parameterTree.getRawParameterValue ("y"))
{
    frame = read();
}

FuzzPad::~FuzzPad()
{
    // Closed in mid-press: leave no gesture open and, unless latched, the effect caged.
    if (dragging)
        release();
}

// X runs from left to right and Y from bottom to top, hence the subtraction from the bottom edge.
// In a pad 300 px wide, a press at 150 gives (150 - 16) / 268 = 0.5. A drag may leave the area;
// the limits then hold the value at 0 or 1.
void FuzzPad::move (const juce::MouseEvent& event)
{
    const auto inner = padInner (getLocalBounds());

    // A pad with no inner area keeps the current position rather than dividing by zero.
    if (inner.getWidth() > 0.0f)
        processor.set ("x", juce::jlimit (0.0f, 1.0f, (event.position.x - inner.getX()) / inner.getWidth()));
    if (inner.getHeight() > 0.0f)
        processor.set ("y", juce::jlimit (0.0f, 1.0f, (inner.getBottom() - event.position.y) / inner.getHeight()));
}

void FuzzPad::mouseDown (const juce::MouseEvent& event)
{
    dragging = true;

    // All three gestures open before the first value is set, so the host sees every change of this
    // press inside a gesture. release() has to close the same three.
    beginGesture (processor, "x");
    beginGesture (processor, "y");
    beginGesture (processor, "engage");

    // With latch on, a press flips the current state, so a second tap disengages. Without it a
    // press engages whatever the state was.
    if (isOn (processor, "latch"))
        processor.set ("engage", isOn (processor, "engage") ? 0.0f : 1.0f);
    else
        processor.set ("engage", 1.0f);

    move (event);
}

void FuzzPad::mouseDrag (const juce::MouseEvent& event)
{
    if (dragging)
        move (event);
}

void FuzzPad::mouseUp (const juce::MouseEvent&)
{
    // A mouse-up that follows no press must not reach release(), which would end gestures that
    // were never begun.
    if (! dragging)
        return;

    release();
    dragging = false;
}

void FuzzPad::release()
{
    // Latch is read now, not remembered from the press: switching it on while the pad is held
    // leaves the effect engaged. The value is set before the gestures end, so that it still
    // belongs to them.
    if (! isOn (processor, "latch"))
        processor.set ("engage", 0.0f);

    endGesture (processor, "x");
    endGesture (processor, "y");
    endGesture (processor, "engage");
}

FuzzPad::Frame FuzzPad::read() const
{
    Frame f;
    f.x = xValue.load();
    f.y = yValue.load();

    const auto wet = processor.engine.wetLevel.load (std::memory_order_acquire);
    // A wet level of 0 gives an alpha of 0.15 and a level of 1 gives 0.4, so a faint glow remains
    // when the effect is silent. A non-finite level counts as 0.
    f.glow = Palette::magenta.withAlpha (juce::jlimit (0.0f, 1.0f, 0.15f + 0.25f * (std::isfinite (wet) ? wet : 0.0f)));

    for (size_t i = 0; i < f.scope.size(); ++i)
    {
        const auto sample = processor.engine.scope[i].load (std::memory_order_acquire);
        // A NaN differs even from itself, so one left in the scope would make refresh() find a
        // change, and repaint the trace, each time.
        f.scope[i] = std::isfinite (sample) ? sample : 0.0f;
    }
    return f;
}

// Compares the new frame with the last one and collects the old and new area of whatever moved:
// the old one to erase it, the new one to draw it.
void FuzzPad::refresh()
{
    const auto next = read();
    const auto inner = padInner (getLocalBounds());
    const auto L = inner.getX(), T = inner.getY(), W = inner.getWidth(), H = inner.getHeight();

    const auto centre = [&] (const Frame& f) {
        return juce::Point<float> { L + f.x * W, inner.getBottom() - f.y * H };
    };
    const auto glowArea = [&] (const Frame& f)
    { return juce::Rectangle<float> (2.0f * glowRadius, 2.0f * glowRadius).withCentre (centre (f)); };
    // The full-width band between the lowest and highest sample. The lowest gives the top edge
    // because negative samples lie higher: samples from -0.5 to 0.5 span 35 px either way from the
    // middle.
    const auto traceArea = [&] (const Frame& f)
    {
        const auto [low, high] = std::minmax_element (f.scope.begin(), f.scope.end());
        return juce::Rectangle<float>::leftTopRightBottom (
            L, T + H / 2.0f + traceSwing * *low, inner.getRight(), T + H / 2.0f + traceSwing * *high);
    };
    const auto vertical = [&] (const Frame& f) { return juce::Rectangle<float> (centre (f).x - 1.0f, T, 2.0f, H); };
    const auto horizontal = [&] (const Frame& f) { return juce::Rectangle<float> (L, centre (f).y - 1.0f, W, 2.0f); };

    // What each input moves, before and after; a margin covers antialiasing and stroke widths.
    // (A plain list: juce::RectangleList<float> splits overlapping float rectangles endlessly.)
    std::vector<juce::Rectangle<float>> changed;
    // Two glow areas, four line strips and two trace bands are the most one refresh can add.
    changed.reserve (8);
    const auto moved = ! exactlyEqual (next.x, frame.x) || ! exactlyEqual (next.y, frame.y);
    if (moved || next.glow != frame.glow)
    {
        changed.push_back (glowArea (frame));
        changed.push_back (glowArea (next)); // holds the cursor's ring too
    }
    if (moved)
    {
        changed.insert (changed.end(), { vertical (frame), horizontal (frame), vertical (next), horizontal (next) });
    }
    if (next.scope != frame.scope)
    {
        // A mitred joint of the 1.5-px stroke reaches up to 2.25 px past a point.
        changed.push_back (traceArea (frame).expanded (2.5f));
        changed.push_back (traceArea (next).expanded (2.5f));
    }

    // Replaced only now, as the areas above need the old frame. The paints requested below will
    // draw the new one.
    frame = next;

    // Everything live is clipped to the inner area but the dot, which reaches past it at the
    // edges; the border around the area is drawn over the rest.
    const auto limit = inner.expanded (dotRadius + 2.0f).getSmallestIntegerContainer();
    for (const auto& area : changed)
        if (const auto r = area.expanded (2.0f).getSmallestIntegerContainer().getIntersection (limit); ! r.isEmpty())
            repaint (r);
}

void FuzzPad::paint (juce::Graphics& g)
{
    if (paintsStatic)
        paintStatic (g);
    paintLive (g);
}

void FuzzPad::paintStatic (juce::Graphics& g) const
{
    const auto inner = padInner (getLocalBounds());
    const auto L = inner.getX(), T = inner.getY(), W = inner.getWidth(), H = inner.getHeight();
    const auto R = inner.getRight(), B = inner.getBottom();

    g.setColour (juce::Colour (0xff170f1b));
    g.fillRoundedRectangle (inner, 14.0f);

    juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (inner.toNearestInt());

    // Overhangs top and bottom; the clip trims it.
    g.setOpacity (0.36f);
    // The logo is drawn at the context's opacity, which is why that is lowered before the call and
    // put back after it.
    Logo::draw (g, { (int) (L + 50.0f), (int) (T - 12.0f), (int) (W - 100.0f), (int) (H + 24.0f) });
    g.setOpacity (1.0f);

    g.setColour (Palette::magenta.withAlpha (0.12f));
    // Seven lines each way, at the eighths; the outer edges are left to the border.
    for (int k = 1; k < 8; ++k)
    {
        g.drawVerticalLine ((int) (L + W * (float) k / 8.0f), T, B);
        g.drawHorizontalLine ((int) (T + H * (float) k / 8.0f), L, R);
    }
}

void FuzzPad::paintLive (juce::Graphics& g) const
{
    const auto inner = padInner (getLocalBounds());
    const auto L = inner.getX(), T = inner.getY(), W = inner.getWidth(), H = inner.getHeight();
    const auto R = inner.getRight(), B = inner.getBottom();

    // The inverse of the mapping in move(): with 268 px of inner width, an X of 0.5 falls at 16 +
    // 134 = 150.
    const auto cx = L + frame.x * W;
    const auto cy = B - frame.y * H;

    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (inner.toNearestInt());

        // A radial gradient that reaches full transparency at the radius of the ellipse, so the
        // glow ends without a visible rim.
        g.setGradientFill (
            juce::ColourGradient (frame.glow, cx, cy, juce::Colours::transparentBlack, cx + glowRadius, cy, true));
        g.fillEllipse (cx - glowRadius, cy - glowRadius, 2.0f * glowRadius, 2.0f * glowRadius);

        // Slots in storage order: the newest sample is a head sweeping left to right.
        const auto slots = (int) frame.scope.size();
        juce::Path trace;
        // A path stores a marker and two coordinates for each point, hence three values per slot.
        trace.preallocateSpace (3 * slots + 3);
        for (int i = 0; i < slots; ++i)
        {
            // Dividing by slots - 1 puts the first slot on the left edge and the last on the right
            // one, which takes at least two slots.
            const juce::Point<float> p { L + W * (float) i / (float) (slots - 1),
                                         T + H / 2.0f + traceSwing * frame.scope[(size_t) i] };
            if (i == 0)
                trace.startNewSubPath (p);
            else
                trace.lineTo (p);
        }
        g.setColour (Palette::acid.withAlpha (0.55f));
        g.strokePath (trace, juce::PathStrokeType (1.5f));

        g.setColour (Palette::magenta.withAlpha (0.65f));
        g.drawLine (cx, T, cx, B, 1.0f);
        g.drawLine (L, cy, R, cy, 1.0f);

        g.setColour (Palette::acid);
        g.drawEllipse (cx - 18.0f, cy - 18.0f, 36.0f, 36.0f, 2.0f);

        const auto box = inner.toNearestInt();
        const auto captionWidth = juce::jmax (box.getWidth() - 28, 0);
        const auto innerHeight = juce::jmax (box.getHeight() - 28, 0);
        // Captions are 20 px high, less if the pad is too low for that. In a box 268 px high,
        // innerHeight is 240 and the lower caption runs from 234 to 254, 14 px above the bottom
        // edge.
        const auto th = juce::jmin (innerHeight, 20);
        const auto left = box.getX() + 14;
        const juce::Rectangle<int> top { left, box.getY() + 14, captionWidth, th };
        const juce::Rectangle<int> bottom { left, box.getY() + 14 + innerHeight - th, captionWidth, th };

        g.setFont (Fonts::sans (11.0f));
        g.setColour (Palette::bone);
        // Captions stay inside their boxes but for a pixel of antialiasing.
        if (g.clipRegionIntersects (top.expanded (2)))
            g.drawText ("Y / INSTABILITY + OSCILLATOR PITCH", top, juce::Justification::centredLeft, true);
        if (g.clipRegionIntersects (bottom.expanded (2)))
        {
            g.drawText ("THICK FUZZ", bottom, juce::Justification::centredLeft, true);
            g.drawText ("STARVED / TORN / BROKEN", bottom, juce::Justification::centredRight, true);
        }
    }

    // Drawn after the clip is lifted, since half of the stroke's width lies outside the inner
    // area.
    g.setColour (Palette::magenta.withAlpha (0.7f));
    g.drawRoundedRectangle (inner, 14.0f, 1.0f);

    // The dot marks the very point X and Y name: whole and on top, also at the edges (X or Y at
    // 0 or 1), where the inner area would cut it in half.
    g.setColour (Palette::acid);
    g.fillEllipse (cx - dotRadius, cy - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius);
}
