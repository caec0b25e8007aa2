#include "FuzzEditor.h"

#include "ExactCompare.h"
#include "Fonts.h"
#include "Palette.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

namespace
{
namespace Layout = EditorLayout;

// The knobs: every continuous parameter but the pad's X and Y, in host order.
constexpr bool isKnob (const ParameterInfo& p)
{
    return p.kind == ParameterKind::continuous && std::string_view (p.id) != "x" && std::string_view (p.id) != "y";
}

constexpr std::array<const ParameterInfo*, FuzzEditor::numKnobs> knobParameters = []
{
    std::array<const ParameterInfo*, FuzzEditor::numKnobs> found {};
    size_t n = 0;
    for (const auto& p : parameterTable)
        if (isKnob (p) && n++ < found.size())
            found[n - 1] = &p;
    return found;
}();

// What the editor adds to each knob's parameter, in the same order.
struct KnobRow
{
    const char* label;
    const char* tooltip;
    const char* suffix;
};

constexpr std::array<KnobRow, FuzzEditor::numKnobs> knobTable { {
    { "FUZZ", "Gain into two interacting nonlinear stages.", "" },
    { "STARVE", "Power sag and asymmetric bias. X adds more starvation.", "" },
    { "GATE", "Envelope-dependent sputter. X raises the threshold.", "" },
    { "HOWL", "Internal oscillator and feedback amount. Y raises pitch and instability.", "" },
    { "SUB", "Input zero-crossing divider; rough sub-octave textures, not a polyphonic pitch shifter.", "" },
    { "MOTION", "Pitch drift, moving delay and Blackout rhythm. Also sets Roam depth.", "" },
    { "MIX", "Dry / processed blend while engaged.", "" },
    { "OUTPUT", "Processed level in dB. Start low when exploring Free Run.", " dB" },
} };

// Whether a label is its parameter's ID in capitals: the rows cannot drift from the table.
constexpr bool spells (const char* label, const char* id)
{
    for (; *label != 0 || *id != 0; ++label, ++id)
        if (*label != (*id >= 'a' && *id <= 'z' ? *id - 'a' + 'A' : *id))
            return false;
    return true;
}

constexpr bool knobRowsMatchTheTable()
{
    size_t knobsInTable = 0;
    for (const auto& p : parameterTable)
        knobsInTable += isKnob (p) ? 1u : 0u;
    if (knobsInTable != knobTable.size())
        return false;
    for (size_t i = 0; i < knobTable.size(); ++i)
        if (! spells (knobTable[i].label, knobParameters[i]->id))
            return false;
    return true;
}
static_assert (knobRowsMatchTheTable(), "one knob row, in host order, for each continuous parameter but x and y");

// The learn buttons' names, in learn-slot order (that of assignmentIds).
constexpr std::array<const char*, FuzzProcessor::numLearnSlots> learnNames { "X", "Y", "TOUCH", "DIVE", "KILL" };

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
    bindings.bind (unleashButton, "engage");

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
        bindings.bind (toggles[i].toggle, toggles[i].parameterId);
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
        bindings.bind (knob, knobParameters[i]->id);
        knob.setTextValueSuffix (knobTable[i].suffix);

        auto& label = knobLabels[i];
        addAndMakeVisible (label);
        label.setText (knobTable[i].label, juce::dontSendNotification);
        label.setFont (Fonts::sans (11.0f));
        label.setColour (juce::Label::textColourId, Palette::muted);
        label.setJustificationType (juce::Justification::centred);
    }

    const std::pair<juce::Slider*, const char*> padSliders[] = { { &xSlider, "x" }, { &ySlider, "y" } };
    for (size_t i = 0; i < std::size (padSliders); ++i)
    {
        auto& slider = *padSliders[i].first;
        addAndMakeVisible (slider);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 22);
        bindings.bind (slider, padSliders[i].second);
    }

    learnShown.fill (std::numeric_limits<int>::min());

    // Resizable by a corner and by the host, the aspect kept.
    const auto opening = EditorScale::preferred();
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
    clock.emplace (
        *this, refreshHz, [this] { timerCallback(); }, [this] { processorRef.publishOnBlank(); });
    drivePublishing();
}

FuzzEditor::~FuzzEditor()
{
    clock.reset();
    processorRef.drivePublishing (false);
    if (watchedTopLevel != nullptr)
        watchedTopLevel->removeComponentListener (this);
    scaleMemory.save();

    // Closed while dive is held: spring back and close the hold's gesture.
    if (diveHeld)
    {
        diveHeld = false;
        processorRef.set ("dive", 0.0f);
        endGesture (processorRef, "dive");
    }

    setLookAndFeel (nullptr);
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
                                        &invertToggle, &roamToggle,      &xSlider,       &ySlider };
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
    tooltips.setTransform (transform);

    presetBox.setBounds (Layout::presetBox);
    roamToggle.setBounds (Layout::roamToggle);

    for (int i = 0; i < numModes; ++i)
        modeButtons[(size_t) i].setBounds (Layout::modeButton (i));

    pad.setBounds (Layout::pad);

    unleashButton.setBounds (Layout::unleashButton);
    diveButton.setBounds (Layout::diveButton);
    killButton.setBounds (Layout::killButton);

    latchToggle.setBounds (Layout::latchToggle);
    freeRunToggle.setBounds (Layout::freeRunToggle);
    invertToggle.setBounds (Layout::invertToggle);

    for (size_t i = 0; i < learnButtons.size(); ++i)
        learnButtons[i].setBounds (Layout::learnButtons[i]);

    clearMidiButton.setBounds (Layout::clearMidiButton);
    xSlider.setBounds (Layout::rowSlider (Layout::xRow));
    ySlider.setBounds (Layout::rowSlider (Layout::yRow));

    for (int i = 0; i < numKnobs; ++i)
    {
        knobs[(size_t) i].setBounds (Layout::knob (i));
        knobLabels[(size_t) i].setBounds (Layout::knobLabel (i));
    }

    rememberScale();
}

void FuzzEditor::rememberScale()
{
    // Only a window on screen is sized by the user (or the host for them); offscreen
    // editors (snapshots, tests) leave the remembered size alone.
    if (getPeer() == nullptr)
        return;
    scaleMemory.remember (scale);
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
    if (clock.has_value())
    {
        clock->componentHierarchyChanged();
        drivePublishing();
    }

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

void FuzzEditor::drivePublishing()
{
    // The processor's publishing follows the blanks where they never stop: JUCE's X11 window
    // runs them from a timer of its own, minimised or not.
#if JUCE_LINUX || JUCE_BSD
    processorRef.drivePublishing (clock->isOnBlanks());
#else
    processorRef.drivePublishing (false);
#endif
}

void FuzzEditor::updateShowing()
{
    ticksUntilShowingCheck = ticksBetweenShowingChecks;
    const auto now = isOnScreen();
    if (now == showing)
        return;

    showing = now;
    if (showing)
        refresh(); // catch up at once rather than at the next tick
}

void FuzzEditor::timerCallback()
{
    WindowUpkeep::dispatchStrandedEvents();

    if (--ticksUntilShowingCheck <= 0)
        updateShowing();
    if (showing)
        refresh();

    tooltips.tick();
    upkeep.keepPaintBufferAlive (*this);
}

void FuzzEditor::refresh()
{
    auto& tree = processorRef.parameterTree;

    bindings.mirror();

    const auto mode = (int) tree.getRawParameterValue ("mode")->load();
    for (int i = 0; i < numModes; ++i)
        modeButtons[(size_t) i].setToggleState (mode == i, juce::dontSendNotification);

    for (size_t i = 0; i < learnNames.size(); ++i)
    {
        const auto code = (int) tree.getRawParameterValue (assignmentIds[i])->load();
        const auto listening = processorRef.learnTarget.load() == (int) i + 1;
        // One number for what the button shows: the code, or listening.
        const auto shown = listening ? -1000 : code;
        if (shown == learnShown[i])
            continue;
        learnShown[i] = shown;
        learnButtons[i].setButtonText (learnText (learnNames[i], code, listening));
        learnButtons[i].setToggleState (listening, juce::dontSendNotification);
    }

    panel.refresh (*this, scale);
    pad.refresh();
}

void FuzzEditor::paint (juce::Graphics& g)
{
    if (! layered)
    {
        panel.paint (g, scale, true, true);
        return;
    }

    // The static parts, built once per size and pixel scale at that pixel scale: opaque, so
    // drawing it is a plain copy.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto width = juce::jmax (1, (int) std::ceil ((float) getWidth() * pixelScale - 1.0e-3f));
    const auto height = juce::jmax (1, (int) std::ceil ((float) getHeight() * pixelScale - 1.0e-3f));
    if (layer.isNull() || ! exactlyEqual (layerPixelScale, pixelScale) || layer.getWidth() != width
        || layer.getHeight() != height)
    {
        layer = juce::Image (juce::Image::RGB, width, height, false);
        layerPixelScale = pixelScale;
        juce::Graphics lg (layer);
        lg.addTransform (juce::AffineTransform::scale (pixelScale));
        panel.paint (lg, scale, true, false);

        // The pad's static part, through the same transforms the pad is painted with.
        lg.addTransform (pad.getTransform());
        lg.reduceClipRegion (pad.getBounds());
        lg.setOrigin (pad.getPosition());
        pad.paintStatic (lg);
    }

    if (exactlyEqual (pixelScale, 1.0f))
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
    panel.paint (g, scale, false, true);
}

void FuzzEditor::paintFromScratch (juce::Graphics& g)
{
    const juce::ScopedValueSetter<bool> direct (layered, false);
    pad.setPaintsStatic (true);
    paintEntireComponent (g, true);
    pad.setPaintsStatic (false);
}
