#include "PluginEditor.h"
#include "X11EventNudge.h"

#include "BinaryData.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace
{

// Exactly the same value (a change or not), not a tolerance.
bool same (float a, float b) { return std::equal_to<float>() (a, b); }
//==============================================================================
const juce::Colour ink { 0xff100c13 };
const juce::Colour panel { 0xff251a29 };
const juce::Colour bone { 0xffffffe5 };
const juce::Colour muted { 0xffb5a5b8 };
const juce::Colour acid { 0xffeaff00 };
const juce::Colour magenta { 0xffff008e };

const juce::Colour knobTrack { 0xff57384e };
const juce::Colour knobBodyTop { 0xff6d345d };
const juce::Colour knobBodyBottom { 0xff211322 };

juce::Typeface::Ptr displayTypeface()
{
    static juce::ReferenceCountedObjectPtr<juce::Typeface> typeface = juce::Typeface::createSystemTypefaceFor (
        BinaryData::RubikDirtRegular_ttf, (size_t) BinaryData::RubikDirtRegular_ttfSize);
    return typeface;
}

// juce::FontOptions arrived with JUCE 8; JUCE 7 builds the same fonts from Font's constructors.
#if JUCE_MAJOR_VERSION >= 8
juce::Font grunge (float height)
{
    return juce::Font (juce::FontOptions().withTypeface (displayTypeface()).withHeight (height));
}

juce::Font sans (float height, int styleFlags = juce::Font::plain)
{
    return juce::Font (juce::FontOptions (height, styleFlags));
}
#else
juce::Font grunge (float height) { return juce::Font (displayTypeface()).withHeight (height); }

juce::Font sans (float height, int styleFlags = juce::Font::plain) { return juce::Font (height, styleFlags); }
#endif

const juce::Image& logoImage()
{
    static const juce::Image image =
        juce::ImageCache::getFromMemory (BinaryData::gnarlboxLogo_png, BinaryData::gnarlboxLogo_pngSize);
    return image;
}

// The logo fitted and centred into box, at the context's current opacity.
//
// Resampling the 1254-px source costs per frame; instead the logo is resampled once per pixel
// size into a copy of exactly that size, by the same drawImage call that would otherwise
// draw it, and that copy is then blended 1:1. Where the fitted rectangle does not start on
// a whole device pixel a 1:1 blend is impossible, and the source is drawn directly.
void drawLogo (juce::Graphics& g, juce::Rectangle<int> box)
{
    const auto& logo = logoImage();
    if (box.isEmpty() || ! logo.isValid())
        return;

    const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (logo.getBounds().toFloat(), box.toFloat());
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto device = fitted * scale;
    const auto whole = device.toNearestInt();

    const auto isWhole = [] (float a, int b) { return std::abs (a - (float) b) < 1.0e-3f; };
    if (whole.isEmpty() || ! isWhole (device.getX(), whole.getX()) || ! isWhole (device.getY(), whole.getY())
        || ! isWhole (device.getWidth(), whole.getWidth()) || ! isWhole (device.getHeight(), whole.getHeight()))
    {
        g.drawImage (logo, box.toFloat(), juce::RectanglePlacement::centred);
        return;
    }

    // Message thread only; the window uses two sizes, a few more cover other scale factors.
    struct Scaled
    {
        int width, height;
        juce::Image image;
    };
    static std::vector<Scaled> copies;
    auto found = std::find_if (copies.begin(),
                               copies.end(),
                               [&whole] (const Scaled& s)
                               { return s.width == whole.getWidth() && s.height == whole.getHeight(); });
    if (found == copies.end())
    {
        if (copies.size() >= 6)
            copies.erase (copies.begin());

        // Halve while the half still covers the target (each halving averages 2 x 2 pixels), then
        // resample: a straight 13x reduction samples too few source pixels and the lettering aliases.
        auto source = logo;
        while (source.getWidth() / 2 >= whole.getWidth() && source.getHeight() / 2 >= whole.getHeight())
        {
            juce::Image half (juce::Image::ARGB, source.getWidth() / 2, source.getHeight() / 2, true);
            juce::Graphics hg (half);
            hg.drawImageTransformed (source, juce::AffineTransform::scale (0.5f));
            source = half;
        }
        juce::Image copy (juce::Image::ARGB, whole.getWidth(), whole.getHeight(), true);
        juce::Graphics cg (copy);
        cg.drawImage (source, copy.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        copies.push_back ({ whole.getWidth(), whole.getHeight(), copy });
        found = copies.end() - 1;
    }

    g.drawImageTransformed (found->image,
                            juce::AffineTransform::scale (1.0f / scale).translated (fitted.getX(), fitted.getY()));
}

bool isOn (FuzzProcessor& processor, const char* parameterId)
{
    return processor.parameterTree.getRawParameterValue (parameterId)->load() > 0.5f;
}

void beginGesture (FuzzProcessor& processor, const char* parameterId)
{
    if (auto* parameter = processor.parameterTree.getParameter (parameterId))
        parameter->beginChangeGesture();
}

void endGesture (FuzzProcessor& processor, const char* parameterId)
{
    if (auto* parameter = processor.parameterTree.getParameter (parameterId))
        parameter->endChangeGesture();
}

//==============================================================================
struct KnobRow
{
    const char* parameterId;
    const char* label;
    const char* tooltip;
    const char* suffix;
};

constexpr std::array<KnobRow, FuzzEditor::numKnobs> knobTable { {
    { "fuzz", "FUZZ", "Gain into two interacting nonlinear stages.", "" },
    { "starve", "STARVE", "Power sag and asymmetric bias. X adds more starvation.", "" },
    { "gate", "GATE", "Envelope-dependent sputter. X raises the threshold.", "" },
    { "howl", "HOWL", "Internal oscillator and feedback amount. Y raises pitch and instability.", "" },
    { "sub", "SUB", "Input zero-crossing divider; rough sub-octave textures, not a polyphonic pitch shifter.", "" },
    { "motion", "MOTION", "Pitch drift, moving delay and Blackout rhythm. Also sets Roam depth.", "" },
    { "mix", "MIX", "Dry / processed blend while engaged.", "" },
    { "output", "OUTPUT", "Processed level in dB. Start low when exploring Free Run.", " dB" },
} };

struct LearnRow
{
    const char* parameterId;
    const char* name;
};

constexpr std::array<LearnRow, FuzzProcessor::numLearnSlots> learnTable { {
    { "ccX", "X" },
    { "ccY", "Y" },
    { "ccTouch", "TOUCH" },
    { "ccDive", "DIVE" },
    { "ccPanic", "KILL" },
} };

const std::array<juce::Rectangle<int>, FuzzProcessor::numLearnSlots> learnBounds { {
    { 656, 267, 173, 31 },
    { 839, 267, 173, 31 },
    { 656, 308, 356, 31 },
    { 656, 349, 173, 31 },
    { 839, 349, 173, 31 },
} };

// "LEARN X", "LEARN Y / CC74", "LEARN TOUCH / N60" or "LISTENING: DIVE".
juce::String learnText (const char* name, int code, bool listening)
{
    if (listening)
        return juce::String ("LISTENING: ") + name;

    juce::String text = juce::String ("LEARN ") + name;
    if (code >= 128)
        text << " / N" << (code - 128);
    else if (code >= 0)
        text << " / CC" << code;
    return text;
}
} // namespace

//==============================================================================
FuzzLook::FuzzLook()
{
    setColour (juce::TextButton::buttonColourId, panel);
    setColour (juce::TextButton::buttonOnColourId, acid);
    setColour (juce::TextButton::textColourOffId, bone);
    setColour (juce::TextButton::textColourOnId, ink);
    setColour (juce::Slider::thumbColourId, acid);
    setColour (juce::Slider::trackColourId, magenta);
    setColour (juce::Slider::textBoxTextColourId, bone);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ToggleButton::textColourId, muted);
    setColour (juce::ToggleButton::tickColourId, magenta);
    setColour (juce::ComboBox::backgroundColourId, panel);
    setColour (juce::ComboBox::textColourId, bone);
    setColour (juce::ComboBox::outlineColourId, magenta.withAlpha (0.4f));
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, bone);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, magenta);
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
    const auto h = juce::jmax ((float) height - 18.0f, 0.0f);
    const auto cx = (float) x + 9.0f + w / 2.0f;
    const auto cy = (float) y + 9.0f + h / 2.0f;
    const auto r = juce::jmin (w, h) / 2.0f;

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (knobTrack);
    g.strokePath (track, juce::PathStrokeType (3.0f));

    const auto angle = startAngle + sliderPos * (endAngle - startAngle);
    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, startAngle, angle, true);
    g.setColour (acid);
    g.strokePath (value, juce::PathStrokeType (3.0f));

    g.setGradientFill (juce::ColourGradient (knobBodyTop, cx, cy - r, knobBodyBottom, cx, cy + r, false));
    g.fillEllipse (cx - r + 6.0f, cy - r + 6.0f, 2.0f * r - 12.0f, 2.0f * r - 12.0f);

    // Arc angles run clockwise from twelve o'clock; cos/sin want them from three o'clock.
    const auto t = angle - juce::MathConstants<float>::halfPi;
    g.setColour (bone);
    g.drawLine ({ cx + 0.45f * r * std::cos (t),
                  cy + 0.45f * r * std::sin (t),
                  cx + 0.73f * r * std::cos (t),
                  cy + 0.73f * r * std::sin (t) },
                2.3f);
}

void FuzzLook::setTooltipScale (float scale) { tooltipScale = scale; }

juce::Rectangle<int>
FuzzLook::getTooltipBounds (const juce::String& tipText, juce::Point<int> position, juce::Rectangle<int> parentArea)
{
    // The tooltip window is transformed like the widgets: the position and the room it gets
    // arrive in window pixels, its bounds are wanted in design units.
    return juce::LookAndFeel_V4::getTooltipBounds (tipText,
                                                   (position.toFloat() / tooltipScale).roundToInt(),
                                                   (parentArea.toFloat() / tooltipScale).toNearestInt());
}

//==============================================================================
namespace
{
constexpr float padMargin = 16.0f;
constexpr float glowRadius = 130.0f;
constexpr float traceSwing = 70.0f;

juce::Rectangle<float> padInner (juce::Rectangle<int> bounds)
{
    return { padMargin,
             padMargin,
             juce::jmax ((float) bounds.getWidth() - 2.0f * padMargin, 0.0f),
             juce::jmax ((float) bounds.getHeight() - 2.0f * padMargin, 0.0f) };
}
} // namespace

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

    beginGesture (processor, "x");
    beginGesture (processor, "y");
    beginGesture (processor, "engage");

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
    if (! dragging)
        return;

    release();
    dragging = false;
}

void FuzzPad::release()
{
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
    f.glow = magenta.withAlpha (juce::jlimit (0.0f, 1.0f, 0.15f + 0.25f * (std::isfinite (wet) ? wet : 0.0f)));

    for (size_t i = 0; i < f.scope.size(); ++i)
    {
        const auto sample = processor.engine.scope[i].load (std::memory_order_acquire);
        f.scope[i] = std::isfinite (sample) ? sample : 0.0f;
    }
    return f;
}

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
    changed.reserve (8);
    const auto moved = ! same (next.x, frame.x) || ! same (next.y, frame.y);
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

    frame = next;

    // Everything live is clipped to the inner area; the border around it is drawn over it.
    const auto limit = inner.expanded (2.0f).getSmallestIntegerContainer();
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
    drawLogo (g, { (int) (L + 50.0f), (int) (T - 12.0f), (int) (W - 100.0f), (int) (H + 24.0f) });
    g.setOpacity (1.0f);

    g.setColour (magenta.withAlpha (0.12f));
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

    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (inner.toNearestInt());

        const auto cx = L + frame.x * W;
        const auto cy = B - frame.y * H;

        g.setGradientFill (
            juce::ColourGradient (frame.glow, cx, cy, juce::Colours::transparentBlack, cx + glowRadius, cy, true));
        g.fillEllipse (cx - glowRadius, cy - glowRadius, 2.0f * glowRadius, 2.0f * glowRadius);

        // Slots in storage order: the newest sample is a head sweeping left to right.
        const auto slots = (int) frame.scope.size();
        juce::Path trace;
        trace.preallocateSpace (3 * slots + 3);
        for (int i = 0; i < slots; ++i)
        {
            const juce::Point<float> p { L + W * (float) i / (float) (slots - 1),
                                         T + H / 2.0f + traceSwing * frame.scope[(size_t) i] };
            if (i == 0)
                trace.startNewSubPath (p);
            else
                trace.lineTo (p);
        }
        g.setColour (acid.withAlpha (0.55f));
        g.strokePath (trace, juce::PathStrokeType (1.5f));

        g.setColour (magenta.withAlpha (0.65f));
        g.drawLine (cx, T, cx, B, 1.0f);
        g.drawLine (L, cy, R, cy, 1.0f);

        g.setColour (acid);
        g.drawEllipse (cx - 18.0f, cy - 18.0f, 36.0f, 36.0f, 2.0f);
        g.fillEllipse (cx - 5.0f, cy - 5.0f, 10.0f, 10.0f);

        const auto box = inner.toNearestInt();
        const auto captionWidth = juce::jmax (box.getWidth() - 28, 0);
        const auto innerHeight = juce::jmax (box.getHeight() - 28, 0);
        const auto th = juce::jmin (innerHeight, 20);
        const auto left = box.getX() + 14;
        const juce::Rectangle<int> top { left, box.getY() + 14, captionWidth, th };
        const juce::Rectangle<int> bottom { left, box.getY() + 14 + innerHeight - th, captionWidth, th };

        g.setFont (sans (11.0f));
        g.setColour (bone);
        // Captions stay inside their boxes but for a pixel of antialiasing.
        if (g.clipRegionIntersects (top.expanded (2)))
            g.drawText ("Y / INSTABILITY + OSCILLATOR PITCH", top, juce::Justification::centredLeft, true);
        if (g.clipRegionIntersects (bottom.expanded (2)))
        {
            g.drawText ("THICK FUZZ", bottom, juce::Justification::centredLeft, true);
            g.drawText ("STARVED / TORN / BROKEN", bottom, juce::Justification::centredRight, true);
        }
    }

    g.setColour (magenta.withAlpha (0.7f));
    g.drawRoundedRectangle (inner, 14.0f, 1.0f);
}

//==============================================================================
FuzzEditor::FuzzEditor (FuzzProcessor& processorToShow) :
    juce::AudioProcessorEditor (processorToShow), processorRef (processorToShow), pad (processorToShow)
{
    setLookAndFeel (&look);
    setOpaque (true);

    // The pad's fill, logo and grid live in the window's cached layer, behind it.
    pad.setPaintsStatic (false);
    addAndMakeVisible (pad);
    addAndMakeVisible (presetBox);
    presetBox.setTextWhenNothingSelected ("Choose a bad idea...");
    for (const auto& preset : factoryPresets)
        presetBox.addItem (preset.name, presetBox.getNumItems() + 1);
    presetBox.onChange = [this]
    {
        // Only changes of selection arrive here; 0 is "nothing selected".
        if (const auto id = presetBox.getSelectedId(); id > 0)
            processorRef.preset (id - 1);
    };

    for (int i = 0; i < numModes; ++i)
    {
        auto& button = modeButtons[(size_t) i];
        addAndMakeVisible (button);
        button.setButtonText (juce::String (modeNames[(size_t) i]).toUpperCase());
        // Not toggling: the refresh lights the button of the current mode.
        button.onClick = [this, i]
        {
            beginGesture (processorRef, "mode");
            processorRef.set ("mode", (float) i);
            endGesture (processorRef, "mode");
        };
    }

    addAndMakeVisible (unleashButton);
    unleashButton.setClickingTogglesState (true);
    bind (buttonBindings[0], unleashButton, "engage");

    addAndMakeVisible (diveButton);
    // The state handler sees press and release (the click handler only the release).
    diveButton.onStateChange = [this] { diveStateChanged(); };
    diveButton.setTooltip ("Hold to bend the internal oscillator down. Release to spring back. Does not "
                           "pitch-shift your dry guitar.");

    addAndMakeVisible (killButton);
    killButton.onClick = [this] { processorRef.killRequest.store (true); };

    struct ToggleRow
    {
        juce::ToggleButton& toggle;
        const char* parameterId;
        const char* tooltip;
    };
    const ToggleRow toggles[] = {
        { latchToggle, "latch", nullptr },
        { freeRunToggle,
          "free",
          "Allow internal oscillation without guitar input while Unleash is active. Starts off by default." },
        { invertToggle, "invert", nullptr },
        { roamToggle,
          "roam",
          "Motion slowly moves the sound around the pad. Your X/Y remain the centre of the movement." },
    };
    for (const auto& row : toggles)
        addAndMakeVisible (row.toggle);
    for (size_t i = 0; i < std::size (toggles); ++i)
    {
        bind (buttonBindings[i + 1], toggles[i].toggle, toggles[i].parameterId);
        if (toggles[i].tooltip != nullptr)
            toggles[i].toggle.setTooltip (toggles[i].tooltip);
    }

    for (int i = 0; i < FuzzProcessor::numLearnSlots; ++i)
    {
        addAndMakeVisible (learnButtons[(size_t) i]);
        learnButtons[(size_t) i].onClick = [this, i] { processorRef.armLearn (i + 1); };
    }

    addAndMakeVisible (clearMidiButton);
    clearMidiButton.onClick = [this] { processorRef.clearMidiAssignments(); };

    for (size_t i = 0; i < knobTable.size(); ++i)
    {
        auto& knob = knobs[i];
        addAndMakeVisible (knob);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 94, 22);
        knob.setTooltip (knobTable[i].tooltip);
        bind (sliderBindings[i], knob, knobTable[i].parameterId);
        knob.setTextValueSuffix (knobTable[i].suffix);

        auto& label = knobLabels[i];
        addAndMakeVisible (label);
        label.setText (knobTable[i].label, juce::dontSendNotification);
        label.setFont (sans (11.0f));
        label.setColour (juce::Label::textColourId, muted);
        label.setJustificationType (juce::Justification::centred);
    }

    const std::pair<juce::Slider*, const char*> padSliders[] = { { &xSlider, "x" }, { &ySlider, "y" } };
    for (size_t i = 0; i < std::size (padSliders); ++i)
    {
        auto& slider = *padSliders[i].first;
        addAndMakeVisible (slider);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 22);
        bind (sliderBindings[numKnobs + i], slider, padSliders[i].second);
    }

    readouts[0].box = { 656, 395, 225, 27 };
    readouts[1].box = { 656, 425, 356, 20 };
    readouts[2].box = { 28, 527, 588, 20 };
    readouts[3].box = { 28, 782, 750, 20 };
    learnShown.fill (std::numeric_limits<int>::min());

    // Resizable by a corner and by the host, the aspect kept.
    const auto opening = preferredScale();
    setSize (juce::roundToInt ((float) designWidth * opening), juce::roundToInt ((float) designHeight * opening));
    setResizable (true, true);
    setResizeLimits (juce::roundToInt ((float) designWidth * minimumScale),
                     juce::roundToInt ((float) designHeight * minimumScale),
                     juce::roundToInt ((float) designWidth * maximumScale),
                     juce::roundToInt ((float) designHeight * maximumScale));
    // JUCE's VST3 wrapper checks a host's size with this ratio as a float and takes the
    // smallest integer box: the float nearest 1040 / 810 lies below it and gives 1040 x 811, the
    // next float up gives 1040 x 810.
    getConstrainer()->setFixedAspectRatio ((double) std::nextafter ((float) designWidth / (float) designHeight, 2.0f));

    refresh();
    startTimerHz (refreshHz);
}

FuzzEditor::~FuzzEditor()
{
    stopTimer();
    if (watchedTopLevel != nullptr)
        watchedTopLevel->removeComponentListener (this);
    sizeSettings.saveIfNeeded();

    // Closed while dive is held: spring back and close the hold's gesture.
    if (diveHeld)
    {
        diveHeld = false;
        processorRef.set ("dive", 0.0f);
        endGesture (processorRef, "dive");
    }

    setLookAndFeel (nullptr);
}

void FuzzEditor::bind (SliderBinding& binding, juce::Slider& slider, const char* parameterId)
{
    auto* parameter = processorRef.parameterTree.getParameter (parameterId);
    jassert (parameter != nullptr);
    binding = { &slider, parameter, processorRef.parameterTree.getRawParameterValue (parameterId), 0.0f };

    // The parameter's own range, value texts and default, as JUCE's slider attachment sets them up.
    const auto& range = parameter->getNormalisableRange();
    slider.setNormalisableRange ({ range.start, range.end, range.interval, range.skew, range.symmetricSkew });
    slider.textFromValueFunction = [parameter] (double value)
    { return parameter->getText (parameter->convertTo0to1 ((float) value), 0); };
    slider.valueFromTextFunction = [parameter] (const juce::String& text)
    { return (double) parameter->convertFrom0to1 (parameter->getValueForText (text)); };
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));

    // Drags, double-clicks and typed values all arrive between a drag start and end.
    slider.onDragStart = [parameter] { parameter->beginChangeGesture(); };
    slider.onDragEnd = [parameter] { parameter->endChangeGesture(); };
    slider.onValueChange = [&binding]
    {
        const auto normalised = binding.parameter->convertTo0to1 ((float) binding.slider->getValue());
        if (! same (binding.parameter->getValue(), normalised))
            binding.parameter->setValueNotifyingHost (normalised);
        binding.shown = binding.value->load();
    };

    binding.shown = binding.value->load();
    slider.setValue (binding.shown, juce::dontSendNotification);
}

void FuzzEditor::bind (ButtonBinding& binding, juce::Button& button, const char* parameterId)
{
    auto* parameter = processorRef.parameterTree.getParameter (parameterId);
    jassert (parameter != nullptr);
    binding = { &button, parameter, processorRef.parameterTree.getRawParameterValue (parameterId) };

    // A click toggles the button; the new state is one complete gesture.
    button.onClick = [&binding]
    {
        const auto normalised = binding.parameter->convertTo0to1 (binding.button->getToggleState() ? 1.0f : 0.0f);
        if (! same (binding.parameter->getValue(), normalised))
        {
            binding.parameter->beginChangeGesture();
            binding.parameter->setValueNotifyingHost (normalised);
            binding.parameter->endChangeGesture();
        }
    };

    button.setToggleState (binding.value->load() > 0.5f, juce::dontSendNotification);
}

void FuzzEditor::mirrorParameters()
{
    for (auto& binding : sliderBindings)
    {
        const auto value = binding.value->load();
        // A NaN would never compare equal and would be set again at every tick.
        if (! same (value, binding.shown) && ! (std::isnan (value) && std::isnan (binding.shown)))
        {
            binding.shown = value;
            binding.slider->setValue (value, juce::dontSendNotification);
        }
    }

    for (auto& binding : buttonBindings)
        if (const auto on = binding.value->load() > 0.5f; on != binding.button->getToggleState())
            binding.button->setToggleState (on, juce::dontSendNotification);
}

void FuzzEditor::diveStateChanged()
{
    // Hover changes arrive here too; only press and release matter.
    const auto down = diveButton.isDown();
    if (down == diveHeld)
        return;

    diveHeld = down;
    if (down)
    {
        beginGesture (processorRef, "dive");
        processorRef.set ("dive", 1.0f);
    }
    else
    {
        processorRef.set ("dive", 0.0f);
        endGesture (processorRef, "dive");
    }
}

std::vector<juce::Component*> FuzzEditor::widgets()
{
    std::vector<juce::Component*> all { &pad,          &presetBox,       &unleashButton, &diveButton,
                                        &killButton,   &clearMidiButton, &latchToggle,   &freeRunToggle,
                                        &invertToggle, &roamToggle,      &xSlider,       &ySlider,
                                        &tooltipWindow };
    for (auto& button : modeButtons)
        all.push_back (&button);
    for (auto& button : learnButtons)
        all.push_back (&button);
    for (auto& knob : knobs)
        all.push_back (&knob);
    for (auto& label : knobLabels)
        all.push_back (&label);
    return all;
}

void FuzzEditor::resized()
{
    // Laid out in design units; each widget is drawn through the window's scale, so text,
    // paths and the logo are drawn at that scale rather than enlarged.
    scale = juce::jmin ((float) getWidth() / (float) designWidth, (float) getHeight() / (float) designHeight);
    const auto transform = juce::AffineTransform::scale (scale);
    for (auto* widget : widgets())
        widget->setTransform (transform);
    look.setTooltipScale (scale);

    presetBox.setBounds (730, 30, 282, 34);
    roamToggle.setBounds (624, 34, 100, 24);

    for (int i = 0; i < numModes; ++i)
        modeButtons[(size_t) i].setBounds (28 + 250 * i, 105, 235, 34);

    pad.setBounds (12, 158, 620, 382);

    unleashButton.setBounds (656, 174, 160, 38);
    diveButton.setBounds (827, 174, 114, 38);
    killButton.setBounds (951, 174, 61, 38);

    latchToggle.setBounds (652, 224, 85, 24);
    freeRunToggle.setBounds (738, 224, 100, 24);
    invertToggle.setBounds (851, 224, 161, 24);

    for (size_t i = 0; i < learnButtons.size(); ++i)
        learnButtons[i].setBounds (learnBounds[i]);

    clearMidiButton.setBounds (882, 397, 130, 25);
    xSlider.setBounds (682, 454, 330, 25);
    ySlider.setBounds (682, 490, 330, 25);

    for (int i = 0; i < numKnobs; ++i)
    {
        knobs[(size_t) i].setBounds (28 + 124 * i, 590, 116, 116);
        knobLabels[(size_t) i].setBounds (28 + 124 * i, 709, 116, 22);
    }

    rememberScale();
}

juce::PropertiesFile::Options FuzzEditor::sizeSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "GnarlboxWindow";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    options.millisecondsBeforeSaving = 500;
    return options;
}

namespace
{
constexpr const char* scaleKey = "scale";

// JUCE scales windows by a display's scale itself; where it reports none, the dpi decides,
// by JUCE's own rule for displays: 96 dpi to a step, rounded.
float desktopScale()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (display->scale > 0.0 && display->dpi > 0.0)
            return (float) juce::jlimit (
                1.0, (double) FuzzEditor::maximumScale, std::round (display->dpi / 96.0) / display->scale);
    return 1.0f;
}
} // namespace

float FuzzEditor::preferredScale()
{
    juce::PropertiesFile settings (sizeSettingsOptions());
    if (settings.containsKey (scaleKey))
        if (const auto remembered = (float) settings.getDoubleValue (scaleKey); std::isfinite (remembered))
            return juce::jlimit (minimumScale, maximumScale, remembered);
    return desktopScale();
}

void FuzzEditor::rememberScale()
{
    // Only a window on screen is sized by the user (or the host for them); offscreen
    // editors (snapshots, tests) leave the remembered size alone.
    if (getPeer() == nullptr)
        return;
    if (std::abs (sizeSettings.getDoubleValue (scaleKey, -1.0) - (double) scale) > 1.0e-4)
        sizeSettings.setValue (scaleKey, (double) scale);
}

bool FuzzEditor::isOnScreen() const
{
    if (getPeer() != nullptr)
        return isShowing(); // false when minimised, hidden or in a host's hidden tab

    // Drawn offscreen into images: showing unless hidden inside its parents.
    for (const juce::Component* c = this; c->getParentComponent() != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void FuzzEditor::visibilityChanged() { updateShowing(); }

void FuzzEditor::parentHierarchyChanged()
{
    auto* top = getTopLevelComponent();
    if (top == watchedTopLevel.getComponent())
        return;
    if (watchedTopLevel != nullptr)
        watchedTopLevel->removeComponentListener (this);
    watchedTopLevel = top;
    if (top != this)
        top->addComponentListener (this);
    updateShowing();
}

void FuzzEditor::updateShowing()
{
    ticksUntilShowingCheck = ticksBetweenShowingChecks;
    const auto now = isOnScreen();
    if (now == showing)
        return;

    showing = now;
    if (showing)
    {
        startTimerHz (refreshHz);
        refresh(); // catch up at once rather than at the next tick
    }
    else
    {
        startTimer (hiddenCheckMs);
    }
}

void FuzzEditor::timerCallback()
{
    dispatchStrandedWindowEvents();

    if (! showing || --ticksUntilShowingCheck <= 0)
        updateShowing();
    if (! showing)
        return;

    refresh();

#if JUCE_LINUX || JUCE_BSD
    // JUCE's X11 window drops its paint buffer after 3 s without a paint, and on making a new
    // one sets the window's bounds again, which under window managers that don't report their
    // frames (twm) moves the window down by its title bar. This window goes seconds without a
    // paint when nothing changes, so once a second it tells the peer the buffer is still in
    // use; with nothing pending that paints nothing.
    if (++ticksSinceKeepAlive >= refreshHz)
    {
        ticksSinceKeepAlive = 0;
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    }
#endif
}

void FuzzEditor::refresh()
{
    auto& tree = processorRef.parameterTree;

    mirrorParameters();

    const auto mode = (int) tree.getRawParameterValue ("mode")->load();
    for (int i = 0; i < numModes; ++i)
        modeButtons[(size_t) i].setToggleState (mode == i, juce::dontSendNotification);

    for (size_t i = 0; i < learnTable.size(); ++i)
    {
        const auto code = (int) tree.getRawParameterValue (learnTable[i].parameterId)->load();
        const auto listening = processorRef.learnTarget.load() == (int) i + 1;
        // One number for what the button shows: the code, or listening.
        const auto shown = listening ? -1000 : code;
        if (shown == learnShown[i])
            continue;
        learnShown[i] = shown;
        learnButtons[i].setButtonText (learnText (learnTable[i].name, code, listening));
        learnButtons[i].setToggleState (listening, juce::dontSendNotification);
    }

    refreshReadouts();
    pad.refresh();
}

void FuzzEditor::refreshReadouts()
{
    const auto engaged = isOn ("engage");
    setReadout (readouts[0], statusLine(), engaged ? acid : muted);
    setReadout (readouts[1], oscillatorReadout(), muted);
    setReadout (readouts[2], padHint(), muted);
    setReadout (readouts[3], midiLine(), muted);
}

namespace
{
// Text drawn into a box stays in it but for a pixel or two of antialiasing and glyph overhang.
constexpr int readoutMargin = 3;
} // namespace

void FuzzEditor::setReadout (Readout& readout, const juce::String& text, juce::Colour colour)
{
    if (text == readout.text && colour == readout.colour)
        return;
    readout.text = text;
    readout.colour = colour;
    repaint ((readout.box.expanded (readoutMargin).toFloat() * scale).getSmallestIntegerContainer());
}

bool FuzzEditor::isOn (const char* parameterId) const
{
    return processorRef.parameterTree.getRawParameterValue (parameterId)->load() > 0.5f;
}

juce::String FuzzEditor::statusLine() const
{
    if (! isOn ("engage"))
        return "CAGED / DRY SIGNAL";
    return isOn ("free") ? "UNLEASHED / FREE RUN" : "UNLEASHED / INPUT-DRIVEN";
}

juce::String FuzzEditor::oscillatorReadout() const
{
    // Six significant digits, no trailing zeros: what juce::String makes of a float.
    const auto hz = processorRef.engine.oscFrequency.load (std::memory_order_acquire);
    return "OSC  " + juce::String (hz, 0) + " Hz    /    " + (isOn ("dive") ? "DIVING" : "READY");
}

juce::String FuzzEditor::padHint() const
{
    return isOn ("latch") ? "TAP TO UNLEASH / TAP AGAIN TO CAGE" : "TOUCH TO UNLEASH / RELEASE TO RETURN DRY";
}

juce::String FuzzEditor::midiLine() const
{
    const auto code = processorRef.lastMidiCode.load (std::memory_order_acquire);
    const auto value = processorRef.lastMidiValue.load (std::memory_order_acquire);
    if (code < 0)
        return "MIDI: Learn X, Y, then Touch.";
    return "MIDI: " + (code > 127 ? "NOTE " + juce::String (code - 128) : "CC " + juce::String (code)) + " / "
           + juce::String (value);
}

void FuzzEditor::paint (juce::Graphics& g)
{
    if (! layered)
    {
        paintPanel (g, true, true);
        return;
    }

    // The static parts, built once per size and pixel scale at that pixel scale: opaque, so
    // drawing it is a plain copy.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto width = juce::jmax (1, (int) std::ceil ((float) getWidth() * pixelScale - 1.0e-3f));
    const auto height = juce::jmax (1, (int) std::ceil ((float) getHeight() * pixelScale - 1.0e-3f));
    if (layer.isNull() || ! same (layerPixelScale, pixelScale) || layer.getWidth() != width
        || layer.getHeight() != height)
    {
        layer = juce::Image (juce::Image::RGB, width, height, false);
        layerPixelScale = pixelScale;
        juce::Graphics lg (layer);
        lg.addTransform (juce::AffineTransform::scale (pixelScale));
        paintPanel (lg, true, false);

        // The pad's static part, through the same transforms the pad is painted with.
        lg.addTransform (pad.getTransform());
        lg.reduceClipRegion (pad.getBounds());
        lg.setOrigin (pad.getPosition());
        pad.paintStatic (lg);
    }

    if (same (pixelScale, 1.0f))
    {
        // A tiled fill copies just the clip's rectangles; drawing the image would first build
        // an edge table of the whole window and cut the clip out of it.
        g.setFillType (juce::FillType (layer, {}));
        g.fillRect (g.getClipBounds());
    }
    else
    {
        g.setOpacity (1.0f);
        g.drawImageTransformed (layer, juce::AffineTransform::scale (1.0f / pixelScale));
    }
    paintPanel (g, false, true);
}

void FuzzEditor::paintFromScratch (juce::Graphics& g)
{
    const juce::ScopedValueSetter<bool> direct (layered, false);
    pad.setPaintsStatic (true);
    paintEntireComponent (g, true);
    pad.setPaintsStatic (false);
}

// Everything that is not a widget, in drawing order: the static parts, the read-outs, or both.
// A read-out is drawn only where the clip reaches it.
void FuzzEditor::paintPanel (juce::Graphics& g, bool withStaticParts, bool withReadouts)
{
    if (withStaticParts)
    {
        g.fillAll (ink);
        g.setOpacity (1.0f);
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (scale));

    const auto text = [&g] (const juce::String& s, int x, int y, int w, int h, juce::Justification j)
    { g.drawText (s, juce::Rectangle<int> (x, y, w, h), j, true); };
    const auto readout = [&] (const Readout& r, const juce::Font& font, juce::Justification j)
    {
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
        drawLogo (g, { 18, 0, 95, 99 });

        g.setFont (grunge (40.0f));
        g.setColour (acid);
        text ("GNARL", 120, 19, 150, 51, left);
        g.setColour (magenta);
        text ("BOX", 274, 19, 120, 51, left);

        g.setFont (sans (10.0f));
        g.setColour (muted);
        text ("MORVANE / 004    /    DO NOT FEED THE FEEDBACK", 122, 72, 510, 18, left);

        g.setColour (magenta.withAlpha (0.3f));
        for (const int y : { 96, 547, 741 })
            g.drawHorizontalLine (y, 28.0f, 1012.0f);
    }

    readout (readouts[0], sans (13.0f, juce::Font::bold), left);
    readout (readouts[1], sans (11.0f), left);

    if (withStaticParts)
    {
        g.setFont (sans (11.0f));
        g.setColour (muted);
        text ("X", 656, 454, 25, 25, left);
        text ("Y", 656, 490, 25, 25, left);
    }

    readout (readouts[2], sans (11.0f), centred);

    if (withStaticParts)
    {
        g.setFont (grunge (48.0f));
        g.setColour (magenta.withAlpha (0.12f));
        text ("BEAUTIFULLY UNSTABLE", 28, 553, 984, 44, centred);

        g.setFont (sans (11.0f));
        g.setColour (muted);
        text ("X: SAG + FOLD + GATE     /     Y: OSCILLATOR + FEEDBACK     /     DIVE: PITCH COLLAPSE",
              28,
              750,
              984,
              20,
              centred);
    }

    readout (readouts[3], sans (11.0f), left);

    if (withStaticParts)
    {
        g.setFont (sans (11.0f));
        g.setColour (muted);
        text (juce::String (JucePlugin_VersionString) + " / GRITKILN",
              823,
              782,
              189,
              20,
              juce::Justification::centredRight);
    }
}
