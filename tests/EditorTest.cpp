// The editor without a display: the pad is driven by synthetic mouse events, buttons by
// triggerClick() and a short run of the message loop, the refresh by calling it directly.

#include "BinaryData.h"
#include "HeadlessWindow.h"
#include "PluginProcessor.h"
#include "RealTimeProbe.h"
#include "SyntheticMouse.h"
#include "TestHelpers.h"
#include "gui/FuzzEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace testhelpers;

namespace
{
// Counts change gestures per parameter ID, and keeps their order.
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    // Registers this log as a listener on the parameter behind each ID. The IDs must exist in the
    // processor's tree, because the pointer is used straight away. Events are recorded from
    // construction on, so a test that builds its log after setting up parameters sees only what
    // its own actions cause.
    GestureLog (FuzzProcessor& processor, std::initializer_list<const char*> ids)
    {
        for (auto* id : ids)
        {
            auto* parameter = processor.parameterTree.getParameter (id);
            parameter->addListener (this);
            watched.push_back ({ parameter, id });
        }
    }

    // Takes the listener off again, so no parameter is left calling a log that is gone. The
    // processor must therefore outlive the log; a log that is local to a test body goes before the
    // fixture's processor member does.
    ~GestureLog() override
    {
        for (auto& w : watched)
            w.parameter->removeListener (this);
    }

    // Both counts go through count(), which compares whole event texts, so an ID that was not
    // passed to the constructor simply gives 0.
    int begins (const juce::String& id) const { return count (id, true); }
    int ends (const juce::String& id) const { return count (id, false); }
    const std::vector<juce::String>& events() const { return order; }

private:
    struct Watched
    {
        // Not owned: the parameter belongs to the processor's tree. The ID is kept beside it
        // because a gesture callback brings an index and no ID.
        juce::RangedAudioParameter* parameter;
        juce::String id;
    };

    // The listener interface demands this method, but value writes are left out of the log on
    // purpose, so the expected event lists hold gestures alone, however many values a drag writes
    // in between.
    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int index, bool starting) override
    {
        // The callback names its parameter by index, so the index is matched against the watched
        // ones to find the ID. The resulting text, such as "begin x", is what count() searches for
        // and what the tests spell out in their expected lists; the wording must stay the same in
        // all of them.
        for (auto& w : watched)
            if (w.parameter->getParameterIndex() == index)
                order.push_back ((starting ? "begin " : "end ") + w.id);
    }

    int count (const juce::String& id, bool starting) const
    {
        // The conditional picks a plain character pointer, and adding the juce::String id turns it
        // into one text: starting with id "x" gives "begin x". The match is exact, so "begin x"
        // does not count an event of a longer ID that starts with x.
        return (int) std::count (order.begin(), order.end(), (starting ? "begin " : "end ") + id);
    }

    std::vector<Watched> watched;
    std::vector<juce::String> order;
};

// Delivers the click messages that triggerClick() posts.
void click (juce::Button& button)
{
    button.triggerClick();
    // The click happens inside this loop and not in triggerClick(), so a check made without it
    // would see the old state. The 20 ms also let other queued messages and timers that fall due
    // run, so a test must not assume that the click is the one thing that happened.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Looks at direct children only, not at what they contain, and returns them in the parent's child
// order. The pointers are not owned. No match gives an empty vector, which the two finders below
// turn into an exception.
template <typename WidgetType> std::vector<WidgetType*> widgetsOf (juce::Component& parent)
{
    std::vector<WidgetType*> found;
    for (auto* child : parent.getChildren())
        if (auto* widget = dynamic_cast<WidgetType*> (child))
            found.push_back (widget);
    return found;
}

// Finds a direct child by its exact current text and returns the first match. A learn button
// changes its text with its state, so it can be found this way only while it shows the text asked
// for; the tests reach those by position instead. A miss throws, which fails the test with the
// text it looked for.
juce::Button& buttonWithText (juce::Component& parent, const juce::String& text)
{
    for (auto* button : widgetsOf<juce::Button> (parent))
        if (button->getButtonText() == text)
            return *button;
    throw std::runtime_error ("no button reads " + text.toStdString());
}

// Finds a direct child by its exact bounds in the parent's coordinates, so finding it is itself
// the check of its position. The editor's children keep their design bounds when the window is
// scaled, which lets the same rectangles serve the tests that run at other window sizes.
template <typename WidgetType = juce::Component>
WidgetType& widgetAt (juce::Component& parent, juce::Rectangle<int> bounds)
{
    for (auto* widget : widgetsOf<WidgetType> (parent))
        if (widget->getBounds() == bounds)
            return *widget;
    throw std::runtime_error ("no widget at " + bounds.toString().toStdString());
}

// The index is the learn slot: X, Y, TOUCH, DIVE, KILL, in the order of assignmentIds. The
// processor's learnTarget counts the same slots from 1, with 0 for none, so the button at index 2
// belongs to learnTarget 3.
const juce::Rectangle<int> learnBounds[] = {
    { 656, 267, 173, 31 }, { 839, 267, 173, 31 }, { 656, 308, 356, 31 }, { 656, 349, 173, 31 }, { 839, 349, 173, 31 },
};

// The index is the value of the "mode" parameter that the button stands for, 0 to 3 from left to
// right.
const juce::Rectangle<int> modeBounds[] = {
    { 28, 105, 235, 34 },
    { 278, 105, 235, 34 },
    { 528, 105, 235, 34 },
    { 778, 105, 235, 34 },
};

} // namespace

//==============================================================================
// The pad at the editor's size: inner area 16, 16, 588 x 350.
class PadTest : public testing::Test
{
protected:
    PadTest() { pad->setBounds (0, 0, 620, 382); }

    // These call the pad's mouse handlers directly with positions in the pad's own coordinates. No
    // message loop is involved, so the parameters can be checked right after the call. A press
    // should be followed by a lift, or the next press starts with the old gestures still open.
    void press (float x, float y) { pad->mouseDown (mouseAt (*pad, { x, y })); }
    void drag (float x, float y) { pad->mouseDrag (mouseAt (*pad, { x, y })); }
    void lift (float x, float y) { pad->mouseUp (mouseAt (*pad, { x, y })); }

    // The processor is declared first so that it is destroyed last; the pad works on a reference
    // to it. The pad sits in a unique_ptr so that a test can destroy it in the middle of a press.
    FuzzProcessor processor;
    std::unique_ptr<FuzzPad> pad = std::make_unique<FuzzPad> (processor);
};

TEST_F (PadTest, PressPositionMapsToXAndYWithTheMarginPinnedToTheEdges)
{
    struct Case
    {
        const char* where;
        float px, py, x, y;
    };
    // X grows to the right and Y grows upwards, against the screen's direction. For the quarter
    // point, x is (163 - 16) / 588 = 0.25 and y is (366 - 278.5) / 350 = 0.25. The margin presses
    // lie outside 16..604 or 16..366, so that axis is held at 0 or 1 while the other keeps its
    // exact value.
    const Case cases[] = {
        { "centre of the inner area", 310.0f, 191.0f, 0.5f, 0.5f },
        { "inner bottom-left corner", 16.0f, 366.0f, 0.0f, 0.0f },
        { "inner top-right corner", 604.0f, 16.0f, 1.0f, 1.0f },
        { "a quarter in on both axes", 163.0f, 278.5f, 0.25f, 0.25f },
        { "left margin", 5.0f, 191.0f, 0.0f, 0.5f },
        { "right margin", 615.0f, 191.0f, 1.0f, 0.5f },
        { "top margin", 310.0f, 3.0f, 0.5f, 1.0f },
        { "bottom margin", 310.0f, 380.0f, 0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        press (c.px, c.py);
        EXPECT_NEAR (raw (processor, "x"), c.x, 1.0e-6f);
        EXPECT_NEAR (raw (processor, "y"), c.y, 1.0e-6f);
        // Ends the press before the next case, so each position is tested as the start of a new
        // press and not as part of a running one.
        lift (c.px, c.py);
    }
}

TEST_F (PadTest, DragPastAnEdgePinsThatAxisWhileTheOtherFollows)
{
    press (310.0f, 191.0f);

    // 900 is far right of 604, so X stays at 1, while Y still follows: (366 - 103.5) / 350 = 0.75.
    // The later drags take the other axis and then both past the edge, and the first of them shows
    // that a pinned axis comes free once the pointer is back inside.
    drag (900.0f, 103.5f);
    EXPECT_FLOAT_EQ (raw (processor, "x"), 1.0f);
    EXPECT_NEAR (raw (processor, "y"), 0.75f, 1.0e-6f);

    drag (163.0f, -200.0f);
    EXPECT_NEAR (raw (processor, "x"), 0.25f, 1.0e-6f);
    EXPECT_FLOAT_EQ (raw (processor, "y"), 1.0f);

    drag (-40.0f, 500.0f);
    EXPECT_FLOAT_EQ (raw (processor, "x"), 0.0f);
    EXPECT_FLOAT_EQ (raw (processor, "y"), 0.0f);
}

TEST_F (PadTest, WithoutLatchAPressHoldsTheEffectAndTheReleaseLeavesXYWhereTheDragEnded)
{
    press (310.0f, 191.0f);
    EXPECT_EQ (raw (processor, "engage"), 1.0f);

    drag (163.0f, 278.5f);
    // The lift is placed at the top-right corner on purpose: had it been applied, X and Y would
    // both read 1 below instead of the 0.25 that the last drag left.
    lift (604.0f, 16.0f); // the release position is not applied

    EXPECT_EQ (raw (processor, "engage"), 0.0f);
    EXPECT_NEAR (raw (processor, "x"), 0.25f, 1.0e-6f);
    EXPECT_NEAR (raw (processor, "y"), 0.25f, 1.0e-6f);
}

TEST_F (PadTest, WithLatchEachPressTogglesAndReleasesChangeNothing)
{
    processor.set ("latch", 1.0f);

    // Engage starts at 0, so three presses give on, off, on. The value is checked again after each
    // lift, because without latch a lift is what drops the effect.
    const float afterPress[] = { 1.0f, 0.0f, 1.0f };
    for (const auto expected : afterPress)
    {
        press (310.0f, 191.0f);
        EXPECT_EQ (raw (processor, "engage"), expected);
        lift (310.0f, 191.0f);
        EXPECT_EQ (raw (processor, "engage"), expected);
    }
}

TEST_F (PadTest, EachPressIsOneGesturePerAxisAndEngageOpenedOnPressClosedOnRelease)
{
    for (const auto latch : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (latch > 0.5f ? "latch on" : "latch off");
        processor.set ("latch", latch);
        // Made anew in each pass and after latch is set, so its list starts empty and holds one
        // press only.
        GestureLog log (processor, { "x", "y", "engage" });

        press (100.0f, 100.0f);
        EXPECT_EQ (log.events(), (std::vector<juce::String> { "begin x", "begin y", "begin engage" }));

        for (int i = 0; i < 10; ++i)
            drag (100.0f + 30.0f * (float) i, 300.0f - 20.0f * (float) i);
        // Ten drags later the list still has the three begins: moves write values inside the open
        // gestures and open no new ones. A host that records automation sees one continuous touch
        // per axis.
        EXPECT_EQ (log.events().size(), 3u);

        lift (400.0f, 100.0f);
        EXPECT_EQ (
            log.events(),
            (std::vector<juce::String> { "begin x", "begin y", "begin engage", "end x", "end y", "end engage" }));
    }
}

TEST_F (PadTest, MouseEventsWithoutAPressOnThePadChangeNothing)
{
    // With latch off, a real release would drop engage to 0. Starting from 1 makes a stray lift
    // visible if it were treated as the end of a press; starting from 0 it would pass unnoticed.
    processor.set ("engage", 1.0f); // engaged from elsewhere (a button, MIDI)
    const auto before = parameterValues (processor);
    GestureLog log (processor, { "x", "y", "engage" });

    drag (500.0f, 50.0f);
    lift (500.0f, 50.0f);

    EXPECT_EQ (parameterValues (processor), before);
    EXPECT_TRUE (log.events().empty());
}

TEST_F (PadTest, DestroyedMidPressDisengagesUnlessLatchedAndClosesItsGestures)
{
    for (const auto latch : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (latch > 0.5f ? "latch on" : "latch off");
        processor.set ("latch", latch);
        // The passes share one processor. Engage is put back to 0 and a new pad made, because the
        // pad was destroyed in the pass before and a press under latch toggles from whatever value
        // it finds.
        processor.set ("engage", 0.0f);
        pad = std::make_unique<FuzzPad> (processor);
        pad->setBounds (0, 0, 620, 382);
        GestureLog log (processor, { "x", "y", "engage" });

        press (310.0f, 191.0f);
        pad.reset();

        // The expected engage equals the latch value: with latch 0 the destroyed pad lets go of
        // the effect, with latch 1 the effect stays on. The gestures are closed in both cases,
        // since a host would otherwise keep regarding the parameters as touched.
        EXPECT_EQ (raw (processor, "engage"), latch);
        for (auto* id : { "x", "y", "engage" })
        {
            EXPECT_EQ (log.begins (id), 1) << id;
            EXPECT_EQ (log.ends (id), 1) << id;
        }
    }
}

//==============================================================================
class EditorTest : public testing::Test
{
protected:
    juce::Button& learnButton (int index) { return widgetAt<juce::Button> (*editor, learnBounds[index]); }
    juce::Button& modeButton (int index) { return widgetAt<juce::Button> (*editor, modeBounds[index]); }

    // The processor must outlive the editor that refers to it, so it is declared first. This
    // editor is constructed directly and not through createEditorIfNeeded(), so the processor does
    // not count it as its active editor.
    FuzzProcessor processor;
    std::unique_ptr<FuzzEditor> editor = std::make_unique<FuzzEditor> (processor);
};

TEST_F (EditorTest, CreateEditorGivesTheDesignSizeResizableInItsAspectFromThreeQuartersToTwice)
{
    // The processor remembers the editor it creates here, while the caller owns it. That is why
    // editorBeingDeleted() has to be called at the end, before the unique_ptr deletes it.
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<FuzzEditor*> (created.get()), nullptr);
    EXPECT_EQ (created->getBounds(), juce::Rectangle<int> (0, 0, 1040, 810));
    EXPECT_TRUE (created->isResizable());

    struct Case
    {
        juce::Rectangle<int> asked, given;
    };
    // Three quarters of 1040 x 810 is 780 x 607.5. With the height rounded to 608, the design's
    // aspect gives 608 * 1040 / 810 = 780.6, hence a width of 781 and not 780. The request past
    // twice the size is cut to 2080 x 1620.
    const Case cases[] = {
        { { 0, 0, 1560, 1215 }, { 0, 0, 1560, 1215 } }, // 1.5 x
        { { 0, 0, 4000, 3000 }, { 0, 0, 2080, 1620 } }, // past twice
        { { 0, 0, 300, 200 }, { 0, 0, 781, 608 } },     // below three quarters
    };
    for (const auto& c : cases)
    {
        // As a host or the window's corner asks for a size: through the editor's constrainer.
        auto bounds = c.asked;
        // checkBounds() changes the rectangle in place. The four flags say which edges are being
        // pulled, in the order top, left, bottom, right; here it is the bottom and right ones, so
        // the top-left corner stays where it is.
        created->getConstrainer()->checkBounds (
            bounds, created->getBounds(), { 0, 0, 10000, 10000 }, false, false, true, true);
        EXPECT_EQ (bounds, c.given) << c.asked.toString();
    }
    processor.editorBeingDeleted (created.get());
}

TEST_F (EditorTest, WidgetsCarryTheirTextsAtTheirPlaces)
{
    struct Row
    {
        const char* text;
        juce::Rectangle<int> bounds;
    };
    // The learn buttons carry their bare names here because nothing is assigned in a new
    // processor. The lookup goes by text and the comparison by bounds, so a wrong text throws and
    // a wrong place fails the expectation.
    const Row rows[] = {
        { "VELCRO", { 28, 105, 235, 34 } },    { "RADIO", { 278, 105, 235, 34 } },
        { "SWARM", { 528, 105, 235, 34 } },    { "BLACKOUT", { 778, 105, 235, 34 } },
        { "UNLEASH", { 656, 174, 160, 38 } },  { "HOLD TO DIVE", { 827, 174, 114, 38 } },
        { "KILL", { 951, 174, 61, 38 } },      { "LATCH", { 652, 224, 85, 24 } },
        { "FREE RUN", { 738, 224, 100, 24 } }, { "INVERT TOUCH", { 851, 224, 161, 24 } },
        { "ROAM", { 624, 34, 100, 24 } },      { "CLEAR MIDI", { 882, 397, 130, 25 } },
        { "LEARN X", learnBounds[0] },         { "LEARN Y", learnBounds[1] },
        { "LEARN TOUCH", learnBounds[2] },     { "LEARN DIVE", learnBounds[3] },
        { "LEARN KILL", learnBounds[4] },
    };
    for (const auto& row : rows)
        EXPECT_EQ (buttonWithText (*editor, row.text).getBounds(), row.bounds) << row.text;

    // The position is checked by widgetAt(), which throws if no child of that type has these
    // bounds.
    EXPECT_EQ (widgetAt<FuzzPad> (*editor, { 12, 158, 620, 382 }).getBounds().getWidth(), 620);
    EXPECT_EQ (widgetAt<juce::ComboBox> (*editor, { 730, 30, 282, 34 }).getTextWhenNothingSelected(),
               "Choose a bad idea...");
}

TEST_F (EditorTest, LearnButtonTextsFollowAssignmentsAndTheListeningTarget)
{
    struct Case
    {
        const char* what;
        int slot;
        float code;
        int learnTarget;
        const char* text;
        bool lit;
    };
    // An assignment code of -1 means none, 0 to 127 is a controller number, and 128 upwards is a
    // note: 188 - 128 = 60, shown as N60. The cases at 127 and 128 hold the boundary between the
    // two kinds. While a slot is listening, its LISTENING text takes the place of the assignment,
    // but another slot's listening leaves it alone.
    const Case cases[] = {
        { "nothing assigned", 0, -1.0f, 0, "LEARN X", false },
        { "controller 74", 1, 74.0f, 0, "LEARN Y / CC74", false },
        { "note 60", 2, 188.0f, 0, "LEARN TOUCH / N60", false },
        { "note 0", 3, 128.0f, 0, "LEARN DIVE / N0", false },
        { "controller 127", 3, 127.0f, 0, "LEARN DIVE / CC127", false },
        { "controller 0", 4, 0.0f, 0, "LEARN KILL / CC0", false },
        { "listening, though assigned", 3, 188.0f, 4, "LISTENING: DIVE", true },
        { "another slot listening", 0, 74.0f, 2, "LEARN X / CC74", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the assignments of the case before, so that the slot under test is the one with a
        // code.
        for (auto* id : assignmentIds)
            processor.set (id, -1.0f);
        processor.set (assignmentIds[(size_t) c.slot], c.code);
        processor.learnTarget.store (c.learnTarget);

        // Button texts and lights are brought up to date in the refresh, not when a parameter or
        // learnTarget changes, so it has to run before the checks.
        editor->timerCallback();

        EXPECT_EQ (learnButton (c.slot).getButtonText(), c.text);
        EXPECT_EQ (learnButton (c.slot).getToggleState(), c.lit);
        // Slot i lights when learnTarget is i + 1. With 0 no button matches, so none is lit.
        for (int i = 0; i < FuzzProcessor::numLearnSlots; ++i)
            EXPECT_EQ (learnButton (i).getToggleState(), c.learnTarget == i + 1) << "slot " << i;
    }
}

TEST_F (EditorTest, LearnButtonsArmSwitchAndCancelAndShowTheLearnedSource)
{
    click (learnButton (0));
    EXPECT_EQ (processor.learnTarget.load(), 1);
    editor->timerCallback();
    EXPECT_EQ (learnButton (0).getButtonText(), "LISTENING: X");
    EXPECT_TRUE (learnButton (0).getToggleState());

    // A click on another slot moves the listening there in one step, and a second click on the
    // same slot cancels it: target 1, then 3, then 0.
    click (learnButton (2));
    EXPECT_EQ (processor.learnTarget.load(), 3);
    click (learnButton (2));
    EXPECT_EQ (processor.learnTarget.load(), 0);

    click (learnButton (1));
    // Learning is finished by the processor when it meets a controller in a block, so it is
    // prepared and given one. The buffer is silent because only the MIDI matters; the event lies
    // at sample 10 of 256, inside the block.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 64), 10);
    processor.processBlock (buffer, midi);
    // The assignment found in the block is handed on by this call, made directly here so that the
    // refresh below sees it without waiting for a message.
    processor.publishParameterChanges(); // as the processor's bell has it done

    editor->timerCallback();
    EXPECT_EQ (learnButton (1).getButtonText(), "LEARN Y / CC74");
    EXPECT_FALSE (learnButton (1).getToggleState());
    EXPECT_EQ (editor->midiLine(), "MIDI: CC 74 / 64");
}

TEST_F (EditorTest, ExactlyOneModeButtonIsLitForEachModeWhoeverSetIt)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        // No button is clicked in this test, so the lights can only come from the refresh reading
        // the parameter. Checking all four buttons for each mode also catches one that stays lit
        // from the mode before.
        processor.set ("mode", (float) mode); // as a host or a preset would
        editor->timerCallback();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (modeButton (i).getToggleState(), i == mode) << "mode " << mode << ", button " << i;
    }
}

TEST_F (EditorTest, AModeButtonSetsItsModeInOneGestureAndLightsAtTheNextRefresh)
{
    GestureLog log (processor, { "mode" });

    click (modeButton (2));

    EXPECT_EQ (raw (processor, "mode"), 2.0f);
    // The order shows a closed pair around the change, which a host needs to record the click as
    // one edit. The light is checked after the refresh, since it follows the parameter's value.
    EXPECT_EQ (log.events(), (std::vector<juce::String> { "begin mode", "end mode" }));

    editor->timerCallback();
    EXPECT_TRUE (modeButton (2).getToggleState());
    EXPECT_FALSE (modeButton (0).getToggleState());
}

TEST_F (EditorTest, TheRefreshTimerRuns)
{
    processor.set ("mode", 3.0f);
    // timerCallback() is not called here; the light can come on only if the editor's own timer
    // fires inside the message loop. The loop ends as soon as it does, and the three seconds
    // merely bound the wait on a slow machine.
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    while (! modeButton (3).getToggleState() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (modeButton (3).getToggleState());
}

TEST_F (EditorTest, HoldToDiveIsOneGesturePairAndHoverDoesNothing)
{
    auto& dive = buttonWithText (*editor, "HOLD TO DIVE");
    GestureLog log (processor, { "dive" });

    // setState() stands in for the mouse: over is hovering, down is holding, and going from down
    // to over is a release with the pointer still on the button. Hovering must not count as
    // holding, and leaving after the release must not end the gesture a second time.
    dive.setState (juce::Button::buttonOver);
    EXPECT_EQ (raw (processor, "dive"), 0.0f);
    EXPECT_TRUE (log.events().empty());

    dive.setState (juce::Button::buttonDown);
    EXPECT_EQ (raw (processor, "dive"), 1.0f);
    // No refresh is needed before this check: the readout is put together from the current
    // parameter when it is asked for.
    EXPECT_TRUE (editor->oscillatorReadout().endsWith ("DIVING"));

    dive.setState (juce::Button::buttonOver);   // released over the button
    dive.setState (juce::Button::buttonNormal); // and the pointer leaves

    EXPECT_EQ (raw (processor, "dive"), 0.0f);
    EXPECT_TRUE (editor->oscillatorReadout().endsWith ("READY"));
    EXPECT_EQ (log.events(), (std::vector<juce::String> { "begin dive", "end dive" }));
}

TEST_F (EditorTest, ClosingTheEditorWhileDiveIsHeldSpringsBackAndClosesTheGesture)
{
    // The way a host closes it: made by the processor, announced before deletion.
    editor.reset();
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
    // Attached before the button goes down and alive after the editor is gone, so it catches an
    // end sent from the editor's teardown.
    GestureLog log (processor, { "dive" });

    buttonWithText (*created, "HOLD TO DIVE").setState (juce::Button::buttonDown);
    ASSERT_EQ (raw (processor, "dive"), 1.0f);

    // The processor is told first, while the pointer is still valid, and the deletion follows. The
    // two steps together must release dive once: the list below allows one end, not two.
    processor.editorBeingDeleted (created.get());
    created.reset();

    EXPECT_EQ (raw (processor, "dive"), 0.0f);
    EXPECT_EQ (log.events(), (std::vector<juce::String> { "begin dive", "end dive" }));
}

TEST_F (EditorTest, ClearMidiUnassignsAllFiveAndStopsLearning)
{
    // Controllers 1 and 74, notes 60 and 1 (188 - 128 and 129 - 128) and controller 0, so both
    // kinds of source are cleared, including the controller whose code 0 is easily mistaken for
    // none.
    const float codes[] = { 1.0f, 74.0f, 188.0f, 129.0f, 0.0f };
    for (int i = 0; i < 5; ++i)
        processor.set (assignmentIds[(size_t) i], codes[i]);
    click (learnButton (3));

    click (buttonWithText (*editor, "CLEAR MIDI"));
    editor->timerCallback();

    EXPECT_EQ (processor.learnTarget.load(), 0);
    const char* names[] = { "X", "Y", "TOUCH", "DIVE", "KILL" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (raw (processor, assignmentIds[(size_t) i]), -1.0f) << assignmentIds[(size_t) i];
        EXPECT_EQ (learnButton (i).getButtonText(), juce::String ("LEARN ") + names[i]);
        EXPECT_FALSE (learnButton (i).getToggleState());
    }

    // With nothing assigned it still stops learning.
    click (learnButton (0));
    click (buttonWithText (*editor, "CLEAR MIDI"));
    EXPECT_EQ (processor.learnTarget.load(), 0);
}

TEST_F (EditorTest, KillPostsARequestThatTheNextBlockCarriesOut)
{
    processor.prepareToPlay (48000.0, 64);
    processor.set ("engage", 1.0f);
    const auto before = parameterValues (processor);

    click (buttonWithText (*editor, "KILL"));

    // The click leaves nothing but a flag, and the next block takes it and drops engage. The
    // values are compared between the two steps, so a click that wrote parameters itself would
    // fail here.
    EXPECT_TRUE (processor.killRequest.load());
    EXPECT_EQ (parameterValues (processor), before); // nothing changes before the audio thread acts

    processBlock (processor, 64);
    EXPECT_FALSE (processor.killRequest.load());
    EXPECT_EQ (raw (processor, "engage"), 0.0f);
}

TEST_F (EditorTest, ThePresetMenuAppliesTheChosenPresetOncePerChange)
{
    auto& box = widgetAt<juce::ComboBox> (*editor, { 730, 30, 282, 34 });
    ASSERT_EQ (box.getNumItems(), 6);
    const char* names[] = { "Thick skin",        "Ripped speaker", "Shortwave fever",
                            "Insect parliament", "Power failure",  "Subterranean" };
    for (int i = 0; i < 6; ++i)
    {
        // Item IDs start at 1 because a JUCE combo box uses 0 for no selection. Preset index i
        // therefore has ID i + 1, and ID 5 below is the fifth name.
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), names[i]);
    }

    processor.set ("engage", 1.0f);
    // Synchronous notification runs the change callback before the call returns, so the parameters
    // can be checked at once. Engage was set to 1 beforehand to show that a preset leaves it as it
    // is.
    box.setSelectedId (5, juce::sendNotificationSync); // "Power failure"

    EXPECT_NEAR (raw (processor, "x"), 0.90f, 1.0e-6f);
    EXPECT_NEAR (raw (processor, "y"), 0.75f, 1.0e-6f);
    EXPECT_NEAR (raw (processor, "output"), -12.0f, 1.0e-4f);
    EXPECT_EQ (raw (processor, "mode"), 3.0f);
    EXPECT_EQ (raw (processor, "engage"), 1.0f);
    EXPECT_EQ (box.getText(), "Power failure");

    // X is moved away from the preset's 0.90 first. If choosing the same item again applied the
    // preset, it would jump back to 0.90 instead of staying at 0.1.
    processor.set ("x", 0.1f);
    box.setSelectedId (5, juce::sendNotificationSync); // the same item again: no change reported
    EXPECT_NEAR (raw (processor, "x"), 0.1f, 1.0e-6f);
}

TEST_F (EditorTest, KnobsAndSlidersAreBoundAndShowTheParametersOwnText)
{
    struct Row
    {
        juce::Rectangle<int> bounds;
        const char* id;
        const char* text;
        const char* typed;
        float typedValue;
    };
    // Each row has the text shown at the default, then an entry and the value it must give. The
    // text comes from the parameter, so output shows its unit and reads an entry without one.
    const Row rows[] = {
        { { 28, 590, 116, 116 }, "fuzz", "0.55", "0.8", 0.8f },
        { { 152, 590, 116, 116 }, "starve", "0.30", "0.5", 0.5f },
        { { 276, 590, 116, 116 }, "gate", "0.20", "0.5", 0.5f },
        { { 400, 590, 116, 116 }, "howl", "0.30", "0.5", 0.5f },
        { { 524, 590, 116, 116 }, "sub", "0.10", "0.5", 0.5f },
        { { 648, 590, 116, 116 }, "motion", "0.25", "0.5", 0.5f },
        { { 772, 590, 116, 116 }, "mix", "1.00", "0.5", 0.5f },
        { { 896, 590, 116, 116 }, "output", "-9.00 dB", "-12", -12.0f },
        { { 682, 454, 330, 25 }, "x", "0.25", "0.75", 0.75f },
        { { 682, 490, 330, 25 }, "y", "0.25", "0.75", 0.75f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto& slider = widgetAt<juce::Slider> (*editor, row.bounds);
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), row.text);

        // What typing into the value box does.
        slider.setValue (slider.getValueFromText (row.typed), juce::sendNotificationSync);
        EXPECT_NEAR (raw (processor, row.id), row.typedValue, 1.0e-5f);
    }

    const char* labels[] = { "FUZZ", "STARVE", "GATE", "HOWL", "SUB", "MOTION", "MIX", "OUTPUT" };
    // The labels stand under the knobs at the same pitch of 124: the last one is at 28 + 124 * 7 =
    // 896, the left edge of the output knob.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (widgetAt<juce::Label> (*editor, { 28 + 124 * i, 709, 116, 22 }).getText(), labels[i]);
}

TEST_F (EditorTest, UnleashAndTheTogglesSwitchTheirParameters)
{
    const std::pair<const char*, const char*> rows[] = {
        { "UNLEASH", "engage" },      { "LATCH", "latch" }, { "FREE RUN", "free" },
        { "INVERT TOUCH", "invert" }, { "ROAM", "roam" },
    };
    for (const auto& [text, id] : rows)
    {
        auto& button = buttonWithText (*editor, text);
        click (button);
        // Each of these parameters must start at 0, since the first click is expected to give 1
        // and the second to bring 0 back.
        EXPECT_EQ (raw (processor, id), 1.0f) << text;
        click (button);
        EXPECT_EQ (raw (processor, id), 0.0f) << text;
    }
}

namespace
{
const juce::Rectangle<int> fuzzKnobBounds { 28, 590, 116, 116 };

// The value box of a JUCE slider is a Label among its children. The tests use it to read what the
// user sees and to enter text as the user would. A slider that was built without a box throws.
juce::Label& valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::runtime_error ("slider without a value box");
}
} // namespace

TEST_F (EditorTest, WritesFromTheAudioThreadReachNoWidgetThereAndShowAtTheNextRefresh)
{
    const char* ids[] = { "fuzz", "output", "x", "y", "engage", "latch", "free", "invert", "roam" };
    std::vector<juce::RangedAudioParameter*> parameters;
    for (auto* id : ids)
        parameters.push_back (processor.parameterTree.getParameter (id));
    // Empties the queue first, so that whatever the construction posted is not mistaken for an
    // effect of the writes below.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // nothing queued before

    // As MIDI, a kill or host automation write them inside a block.
    std::size_t allocations = 1;
    // The count starts at 1 so that the check for 0 can pass only if the thread really stored its
    // result. A listener that answered a write by updating a widget or posting a message would
    // typically allocate, so the count gives it away.
    std::thread audio (
        [&]
        {
            ScopedRealTimeProbe probe;
            // Moves every listed parameter to the other half of its normalised range, so each
            // write is a real change. Fuzz at 0.55 goes to 0.125; X at 0.25 and the switches at 0
            // go to 0.875, which a switch reads as on.
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 0.875f : 0.125f);
            allocations = probe.counts().allocations;
        });
    // The thread must be finished before allocations is read. The message loop does not run
    // between here and the refresh, so the old values checked next prove that the writing thread
    // touched no widget.
    audio.join();
    EXPECT_EQ (allocations, 0u) << "a parameter listener answered on the writing thread";

    auto& fuzz = widgetAt<juce::Slider> (*editor, fuzzKnobBounds);
    auto& unleash = buttonWithText (*editor, "UNLEASH");
    EXPECT_NEAR (fuzz.getValue(), 0.55, 1.0e-6);
    EXPECT_FALSE (unleash.getToggleState());

    editor->timerCallback();
    EXPECT_NEAR (fuzz.getValue(), 0.125, 1.0e-6);
    // Reads the box and not just the slider's value, because the shown text has to be renewed as
    // well; a normalised 0.125 is -21 dB for this parameter.
    EXPECT_EQ (valueBoxOf (widgetAt<juce::Slider> (*editor, { 896, 590, 116, 116 })).getText(), "-21.00 dB");
    EXPECT_NEAR (widgetAt<juce::Slider> (*editor, { 682, 454, 330, 25 }).getValue(), 0.875, 1.0e-6);
    EXPECT_TRUE (unleash.getToggleState());
    for (auto* text : { "LATCH", "FREE RUN", "INVERT TOUCH", "ROAM" })
        EXPECT_TRUE (buttonWithText (*editor, text).getToggleState()) << text;
}

TEST_F (EditorTest, TheRefreshMirrorsOnlyChangesAndNeverWritesBack)
{
    GestureLog log (processor, { "fuzz", "engage" });
    auto& fuzz = widgetAt<juce::Slider> (*editor, fuzzKnobBounds);

    processor.set ("fuzz", 0.9f); // host automation
    editor->timerCallback();
    EXPECT_NEAR (fuzz.getValue(), 0.9, 1.0e-6);

    // A value the parameter has not moved from is left alone: a drag in progress is not fought.
    fuzz.setValue (0.3, juce::dontSendNotification);
    editor->timerCallback();
    EXPECT_NEAR (fuzz.getValue(), 0.3, 1.0e-6);
    EXPECT_NEAR (raw (processor, "fuzz"), 0.9f, 1.0e-6f);
    EXPECT_TRUE (log.events().empty());
}

TEST_F (EditorTest, KnobDragsDoubleClicksAndTypedValuesAreOneGestureEach)
{
    auto& fuzz = widgetAt<juce::Slider> (*editor, fuzzKnobBounds);
    GestureLog log (processor, { "fuzz" });
    const std::vector<juce::String> oneGesture { "begin fuzz", "end fuzz" };

    // Starts at the centre of the 116-pixel knob and moves up 50 pixels in five steps. Until the
    // button is let go, the gesture stays open.
    fuzz.mouseDown (mouseAt (fuzz, { 58.0f, 58.0f }));
    for (int i = 1; i <= 5; ++i)
        fuzz.mouseDrag (mouseAt (fuzz, { 58.0f, 58.0f - 10.0f * (float) i }));
    EXPECT_EQ (log.events(), (std::vector<juce::String> { "begin fuzz" }));
    fuzz.mouseUp (mouseAt (fuzz, { 58.0f, 8.0f }));
    EXPECT_EQ (log.events(), oneGesture);
    // A lower bound is enough: the knob started at 0.55 and had to rise, and how far a pixel turns
    // it is the slider's affair. The next check makes sure that knob and parameter agree, whatever
    // the value.
    EXPECT_GT (raw (processor, "fuzz"), 0.6f);
    EXPECT_NEAR (raw (processor, "fuzz"), (float) fuzz.getValue(), 1.0e-6f);

    struct Step
    {
        const char* what;
        std::function<void()> act;
        float expected;
    };
    // Both actions change the value without a drag, so the gesture has to be opened and closed by
    // the action itself. The steps are functions so that each runs after its own log is attached.
    const Step steps[] = {
        { "double-click returns to the default",
          [&] {
              fuzz.mouseDoubleClick (mouseAt (fuzz, { 58.0f, 58.0f }));
          },
          0.55f },
        { "a typed value", [&] { valueBoxOf (fuzz).setText ("0.8", juce::sendNotificationSync); }, 0.8f },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        GestureLog stepLog (processor, { "fuzz" });
        step.act();
        EXPECT_NEAR (raw (processor, "fuzz"), step.expected, 1.0e-6f);
        EXPECT_EQ (stepLog.events(), oneGesture);
    }

    auto& output = widgetAt<juce::Slider> (*editor, { 896, 590, 116, 116 });
    // The entry carries its unit, which the parser has to accept, and the box then rewrites it in
    // the parameter's own form with two decimals.
    valueBoxOf (output).setText ("-3.5 dB", juce::sendNotificationSync);
    EXPECT_NEAR (raw (processor, "output"), -3.5f, 1.0e-5f);
    EXPECT_EQ (valueBoxOf (output).getText(), "-3.50 dB");
}

TEST_F (EditorTest, EachToggleClickIsOneGestureAroundOneWrite)
{
    for (const auto& [text, id] : { std::pair { "UNLEASH", "engage" }, std::pair { "ROAM", "roam" } })
    {
        SCOPED_TRACE (text);
        GestureLog log (processor, { id });
        click (buttonWithText (*editor, text));
        click (buttonWithText (*editor, text));
        // Two clicks give begin, end, begin, end. This order shows that the first gesture was
        // closed before the second opened, which counting begins and ends would not.
        EXPECT_EQ (log.events(),
                   (std::vector<juce::String> { juce::String ("begin ") + id,
                                                juce::String ("end ") + id,
                                                juce::String ("begin ") + id,
                                                juce::String ("end ") + id }));
    }
}

TEST_F (EditorTest, StatusLineAndPadHintFollowTheirSwitches)
{
    struct Case
    {
        float engage, free, latch;
        const char* status;
        const char* hint;
    };
    // The four rows show what each text depends on: free changes the status only while engaged,
    // and the pad's hint depends on latch alone. Both are worked out when asked for, so no refresh
    // is needed.
    const Case cases[] = {
        { 0, 0, 0, "CAGED / DRY SIGNAL", "TOUCH TO UNLEASH / RELEASE TO RETURN DRY" },
        { 0, 1, 1, "CAGED / DRY SIGNAL", "TAP TO UNLEASH / TAP AGAIN TO CAGE" },
        { 1, 0, 0, "UNLEASHED / INPUT-DRIVEN", "TOUCH TO UNLEASH / RELEASE TO RETURN DRY" },
        { 1, 1, 1, "UNLEASHED / FREE RUN", "TAP TO UNLEASH / TAP AGAIN TO CAGE" },
    };
    for (const auto& c : cases)
    {
        processor.set ("engage", c.engage);
        processor.set ("free", c.free);
        processor.set ("latch", c.latch);
        EXPECT_EQ (editor->statusLine(), c.status);
        EXPECT_EQ (editor->padHint(), c.hint);
    }
}

TEST_F (EditorTest, OscillatorReadoutWritesSixSignificantDigits)
{
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "OSC  0 Hz    /    READY" },
        { 110.0f, "OSC  110 Hz    /    READY" },
        { 123.456789f, "OSC  123.457 Hz    /    READY" },
        { 27.5f, "OSC  27.5 Hz    /    READY" },
        { 1234567.0f, "OSC  1.23457e+06 Hz    /    READY" },
    };
    for (const auto& [hz, expected] : cases)
    {
        // Writes the frequency the engine would otherwise publish, so no audio has to run to get
        // an exact value. 123.456789 becomes 123.457, and from a million on the notation switches
        // to an exponent; trailing zeros are dropped, so 110 has no decimals.
        processor.engine.oscFrequency.store (hz);
        EXPECT_EQ (editor->oscillatorReadout(), expected);
    }

    processor.set ("dive", 1.0f);
    EXPECT_EQ (editor->oscillatorReadout(), "OSC  1.23457e+06 Hz    /    DIVING");
}

TEST_F (EditorTest, MidiLineShowsTheLastSourceAndValue)
{
    EXPECT_EQ (editor->midiLine(), "MIDI: Learn X, Y, then Touch.");

    processor.prepareToPlay (48000.0, 64);
    // A note shows 127 when it goes on, whatever its velocity (100 and 1 here), and 0 when it goes
    // off; a controller shows its value as sent. The case on channel 10 shows that the channel
    // does not enter the text, and the zero cases that number 0 counts as a source.
    const std::pair<juce::MidiMessage, const char*> cases[] = {
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), "MIDI: NOTE 60 / 127" },
        { juce::MidiMessage::noteOff (1, 60), "MIDI: NOTE 60 / 0" },
        { juce::MidiMessage::controllerEvent (1, 1, 64), "MIDI: CC 1 / 64" },
        { juce::MidiMessage::controllerEvent (10, 0, 0), "MIDI: CC 0 / 0" },
        { juce::MidiMessage::noteOn (1, 0, (juce::uint8) 1), "MIDI: NOTE 0 / 127" },
    };
    for (const auto& [message, expected] : cases)
    {
        auto buffer = constantBuffer (2, 64, 0.0f);
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (editor->midiLine(), expected);
    }
}

//==============================================================================
namespace
{
juce::Image paintOf (juce::Component& component)
{
    // The image starts fully transparent, so a pixel that still has alpha 0 afterwards was not
    // drawn by the component or its children. The pad tests rely on this.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Pixels of the status line's box close to a colour.
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The text is antialiased, so its edges blend into the background and match neither
            // colour. A tolerance of 24 per channel takes in the solid parts of the letters and
            // keeps the two status colours apart.
            if (std::abs (p.getRed() - colour.getRed()) < 24 && std::abs (p.getGreen() - colour.getGreen()) < 24
                && std::abs (p.getBlue() - colour.getBlue()) < 24)
                ++count;
        }
    return count;
}
} // namespace

TEST_F (EditorTest, StatusLineIsPaintedInAcidWhileUnleashedAndMutedWhileCaged)
{
    const juce::Rectangle<int> statusBox { 656, 395, 225, 27 };
    const juce::Colour acid { 0xffeaff00 }, muted { 0xffb5a5b8 };

    const auto caged = paintOf (*editor);
    processor.set ("engage", 1.0f);
    editor->timerCallback();
    const auto unleashed = paintOf (*editor);

    // Checking for the absence of the other colour as well shows that the old text is replaced and
    // not drawn over. The threshold of 20 pixels asks for visible text without depending on the
    // exact shapes of the font.
    EXPECT_EQ (pixelsNear (caged, statusBox, acid), 0);
    EXPECT_GT (pixelsNear (caged, statusBox, muted), 20);
    EXPECT_GT (pixelsNear (unleashed, statusBox, acid), 20);
    EXPECT_EQ (pixelsNear (unleashed, statusBox, muted), 0);
}

// The 95-pixel header logo must not alias: compare it with an exact area average of the
// 1254-pixel source over each screen pixel, composited on the background.
TEST_F (EditorTest, TheHeaderLogoIsAnAntialiasedReductionOfItsSource)
{
    const juce::Colour ink { 0xff100c13 };
    const auto source =
        juce::ImageCache::getFromMemory (BinaryData::gnarlboxLogo_png, BinaryData::gnarlboxLogo_pngSize);
    const juce::Image::BitmapData bits (source, juce::Image::BitmapData::readOnly);
    // The source is square, so in the 95 x 99 box it becomes 95 x 95, centred at a top of 2. One
    // screen pixel then covers 1254 / 95 = 13.2 source pixels.
    const auto fitted =
        juce::RectanglePlacement (juce::RectanglePlacement::centred)
            .appliedTo (source.getBounds().toFloat(), juce::Rectangle<float> (18.0f, 0.0f, 95.0f, 99.0f));
    ASSERT_EQ (fitted.getWidth(), 95.0f);
    const auto step = (double) source.getWidth() / fitted.getWidth();

    paintOf (*editor);
    const auto painted = paintOf (*editor); // the second frame draws from the kept copy

    double error = 0;
    int compared = 0, drawn = 0;
    for (int y = (int) fitted.getY(); y < 96; ++y) // the rule at y 96 crosses the box
        for (int x = (int) fitted.getX(); x < (int) fitted.getRight(); ++x)
        {
            // The bounds are cut to whole source pixels, so the windows join without a gap or an
            // overlap: screen column 0 takes source columns 0 to 12, column 1 takes 13 to 25. Each
            // is 13 or 14 wide, and n below counts what was really summed.
            const auto x0 = (int) ((x - fitted.getX()) * step), x1 = (int) ((x + 1 - fitted.getX()) * step);
            const auto y0 = (int) ((y - fitted.getY()) * step), y1 = (int) ((y + 1 - fitted.getY()) * step);
            double sum[4] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                {
                    const auto c = bits.getPixelColour (sx, sy);
                    const auto a = c.getFloatAlpha();
                    // Colours are weighted by their alpha, or the colour stored in transparent
                    // pixels would bleed into the average. The part not covered, 1 - alpha, is
                    // then filled with the header's background.
                    sum[0] += a;
                    sum[1] += a * c.getRed();
                    sum[2] += a * c.getGreen();
                    sum[3] += a * c.getBlue();
                }
            const auto n = (double) (x1 - x0) * (y1 - y0);
            const auto alpha = sum[0] / n;
            const double ideal[3] = { sum[1] / n + (1 - alpha) * ink.getRed(),
                                      sum[2] / n + (1 - alpha) * ink.getGreen(),
                                      sum[3] / n + (1 - alpha) * ink.getBlue() };
            const auto p = painted.getPixelAt (x, y);
            error += std::abs (p.getRed() - ideal[0]) + std::abs (p.getGreen() - ideal[1])
                     + std::abs (p.getBlue() - ideal[2]);
            // Three channels were added to the error, so dividing by this count gives a mean per
            // channel, in levels of 0 to 255.
            compared += 3;
            drawn += alpha > 0.5 ? 1 : 0;
        }

    // Guards against an empty comparison: a source that failed to load, or one that is nearly all
    // transparent, could give a small error without showing a logo.
    EXPECT_GT (drawn, 4000);
    // About 8.5 levels with the pre-halved copy; a straight resample of the source aliases to about 13.
    EXPECT_LT (error / compared, 10.5);
}

TEST (FuzzPadPainting, CursorAtTheTopRightCornerIsCutByTheInnerArea)
{
    FuzzProcessor processor;
    FuzzPad pad (processor);
    pad.setBounds (0, 0, 620, 382);
    processor.set ("x", 1.0f);
    processor.set ("y", 1.0f);
    // The cursor moves to the new X and Y in the refresh; setting the parameters alone does not
    // move it.
    pad.refresh();

    const auto image = paintOf (pad);

    // The ring (radius 18) around 604, 16 would reach into the margin; nothing is drawn there.
    for (const auto& p : { juce::Point<int> { 610, 10 }, juce::Point<int> { 604, 3 }, juce::Point<int> { 619, 16 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();
    // Inside, the ring crosses the diagonal 18 px from the corner.
    const auto ring = image.getPixelAt (604 - 13, 16 + 13);
    // The point lies 13 pixels left and 13 down, and the root of 13 * 13 + 13 * 13 is about 18.4,
    // so it falls on the ring's stroke. The bounds are loose because the stroke is antialiased.
    EXPECT_GT (ring.getRed(), 180);
    EXPECT_GT (ring.getGreen(), 180);
}

//==============================================================================
namespace
{
// A default knob's angles, clockwise from twelve o'clock.
constexpr float knobStart = 1.2f * juce::MathConstants<float>::pi;
// The sweep is 1.6 pi, or 288 degrees, from the lower left to the lower right, leaving a gap of 72
// degrees at the bottom. The end lies beyond a full turn so that angles grow steadily along the
// arc; sine and cosine take care of the wrap.
constexpr float knobEnd = 2.8f * juce::MathConstants<float>::pi;

// Calls the look's drawing method directly, so the position and the angles are exactly those given
// and no slider layout comes between. The slider is there because the method takes one.
juce::Image knobAt (float position, int width = 116, int height = 116)
{
    FuzzLook look;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    look.drawRotarySlider (g, 0, 0, width, height, position, knobStart, knobEnd, slider);
    return image;
}

// The pixel at a radius fraction and an angle from twelve o'clock, clockwise.
juce::Colour knobPixel (const juce::Image& image, float cx, float cy, float radius, float angle)
{
    // The pixel that contains the point.
    return image.getPixelAt ((int) std::floor (cx + radius * std::sin (angle)),
                             (int) std::floor (cy - radius * std::cos (angle)));
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace

TEST (KnobDrawing, ValueArcCoversTheTrackUpToThePositionAndThePointerMarksItsEnd)
{
    const juce::Colour acid { 0xffeaff00 }, track { 0xff57384e }, bone { 0xffffffe5 };
    const float cx = 58.0f, cy = 58.0f, r = 49.0f; // 116 px knob: 9 px inset
    // Sample points at a tenth and nine tenths of the sweep. At position 0.5 the first is inside
    // the value arc and the second beyond it, and both stay clear of the arc's end, where the
    // stroke is blended.
    const float early = knobStart + 0.1f * (knobEnd - knobStart);
    const float late = knobStart + 0.9f * (knobEnd - knobStart);

    struct Case
    {
        float position;
        bool earlyLit, lateLit;
    };
    for (const auto& c : { Case { 0.0f, false, false }, Case { 0.5f, true, false }, Case { 1.0f, true, true } })
    {
        SCOPED_TRACE (c.position);
        const auto image = knobAt (c.position);
        EXPECT_TRUE (near (knobPixel (image, cx, cy, r, early), c.earlyLit ? acid : track, 40));
        EXPECT_TRUE (near (knobPixel (image, cx, cy, r, late), c.lateLit ? acid : track, 40));

        const auto angle = knobStart + c.position * (knobEnd - knobStart);
        // The pointer is looked for at 0.6 of the radius along the value's angle, and must be
        // missing at 0.2. The tolerance is wider than for the arc, as the pointer is thin and
        // blends with what lies behind it.
        EXPECT_TRUE (near (knobPixel (image, cx, cy, 0.6f * r, angle), bone, 60))
            << knobPixel (image, cx, cy, 0.6f * r, angle).toDisplayString (false);
        EXPECT_FALSE (near (knobPixel (image, cx, cy, 0.2f * r, angle), bone, 60)); // the centre stays empty
    }
}

TEST (KnobDrawing, AWideAreaGivesACircleOfTheSmallerSideCentred)
{
    const juce::Colour acid { 0xffeaff00 };
    const auto image = knobAt (1.0f, 216, 116); // r 49 around 108, 58
    EXPECT_TRUE (near (knobPixel (image, 108.0f, 58.0f, 49.0f, knobStart + 0.5f), acid, 40));
    EXPECT_TRUE (near (knobPixel (image, 108.0f, 58.0f, 49.0f, knobEnd - 0.5f), acid, 40));
    // These points are 88 pixels either side of the centre, well outside the radius of 49. They
    // would be painted if the knob were stretched across the 216-pixel width.
    EXPECT_EQ (image.getPixelAt (20, 58).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (196, 58).getAlpha(), 0);
}

//==============================================================================
// The window after every refresh against the whole window drawn from scratch: the refresh
// repaints only what changed, over cached layers, and must leave exactly the same pixels.
namespace
{
struct WindowScale
{
    float editor;   // the window's size against the design size, as the user drags it
    float physical; // pixels per unit, as a HiDPI desktop makes JUCE draw
};

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// WindowScale. Without it, a failing parameter would be printed as raw bytes.
void PrintTo (const WindowScale& s, std::ostream* os) { *os << "editor " << s.editor << ", physical " << s.physical; }

struct Difference
{
    int pixels = 0, largest = 0; // pixels that differ, and the largest difference of a channel
    juce::Point<int> first { -1, -1 };
};

// Walks over the size of a, so b must be at least as large. The first difference is the topmost
// one, and the leftmost in its row, which helps to tell which widget is stale.
Difference compare (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = da.getPixelColour (x, y), pb = db.getPixelColour (x, y);
            if (pa == pb)
                continue;
            if (d.pixels++ == 0)
                d.first = { x, y };
            d.largest = std::max ({ d.largest,
                                    std::abs (pa.getRed() - pb.getRed()),
                                    std::abs (pa.getGreen() - pb.getGreen()),
                                    std::abs (pa.getBlue() - pb.getBlue()),
                                    std::abs (pa.getAlpha() - pb.getAlpha()) });
        }
    return d;
}
} // namespace

class WindowPixels : public testing::TestWithParam<WindowScale>
{
protected:
    WindowPixels()
    {
        // The processor is prepared before the editor is built and before play() sends it blocks
        // of this size. The window comes last, once the editor has its size, and is flushed so
        // that later ticks measure repaints and not the first paint.
        processor.prepareToPlay (48000.0, tickSamples);
        editor = std::make_unique<FuzzEditor> (processor);
        const auto s = GetParam().editor;
        editor->setSize (juce::roundToInt (1040.0f * s), juce::roundToInt (810.0f * s));
        window = std::make_unique<HeadlessWindow> (*editor, GetParam().physical);
        window->flush(); // the first paint, as when the window opens
    }

    ~WindowPixels() override
    {
        // The window goes before the editor it shows, and the editor before the processor, which
        // the members' destruction takes care of.
        window.reset();
        editor.reset();
    }

    // 40 ms of a plucked A2 through the processor, as the audio thread plays between ticks.
    void play (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, tickSamples);
        for (int i = 0; i < tickSamples; ++i)
        {
            // The sample count runs on from block to block, so the tone has no jump where two
            // blocks meet and the trace on the pad keeps changing from tick to tick. The level
            // halves about every third of a second.
            const auto t = (double) sample++ / 48000.0;
            const auto v =
                (float) (0.5 * std::exp (-2.0 * t) * std::sin (juce::MathConstants<double>::twoPi * 110.0 * t));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        processor.processBlock (buffer, midi);
    }

    // One refresh and the repaint it asks for; the window must equal a paint from scratch.
    int tick (const char* step)
    {
        // The order matters: the refresh marks what changed, flush() repaints just that, and the
        // reference is painted afterwards from the same state. No audio may run in between, or the
        // two pictures would show different moments.
        editor->timerCallback();
        const auto painted = window->flush();
        const auto reference = window->paintedFresh ([this] (juce::Graphics& g) { editor->paintFromScratch (g); });

        // The window's whole paint over its layers: the very pixels of the paint from scratch.
        const auto layered =
            window->paintedFresh ([this] (juce::Graphics& g) { editor->paintEntireComponent (g, true); });
        const auto full = compare (layered, reference);
        EXPECT_EQ (full.pixels, 0) << step << ": layered paint differs, first at " << full.first.toString();

        // The window after its partial repaints. JUCE rasterises a path within the bounding box
        // of the clip, clamping the path's edges to it, so a shape that the edge of a repaint
        // region cuts through can come out a level or two off in the pixels along that edge
        // (seen: at most 2 levels, 45 pixels). Stale content differs by far more, over far more.
        const auto partial = compare (window->getImage(), reference);
        // One pixel in 2000, so the allowance grows with the window: 421 at 1040 x 810 and 1684 at
        // 2080 x 1620.
        const auto allowedPixels = window->getImage().getWidth() * window->getImage().getHeight() / 2000;
        EXPECT_LE (partial.largest, 2) << step << ": first at " << partial.first.toString();
        EXPECT_LE (partial.pixels, allowedPixels) << step << ": first at " << partial.first.toString();
        return painted;
    }

    // The inverse of the pad's mapping: (0.3, 0.6) becomes 16 + 588 * 0.3 = 192.4 across and 16 +
    // 350 * 0.4 = 156 down.
    juce::Point<float> padPoint (float x, float y) { return { 16.0f + 588.0f * x, 16.0f + 350.0f * (1.0f - y) }; }
    juce::Button& learnButton (int index) { return widgetAt<juce::Button> (*editor, learnBounds[index]); }
    juce::Button& modeButton (int index) { return widgetAt<juce::Button> (*editor, modeBounds[index]); }

    // At 48 kHz this is 1920 / 48000 = 0.04 s, one block per refresh.
    static constexpr int tickSamples = 1920;
    FuzzProcessor processor;
    std::unique_ptr<FuzzEditor> editor;
    std::unique_ptr<HeadlessWindow> window;
    long sample = 0;
};

TEST_P (WindowPixels, EveryRefreshLeavesThePixelsOfAFullPaintAndRepaintsOnlyWhatChanged)
{
    const auto windowPixels = window->getImage().getWidth() * window->getImage().getHeight();
    auto& pad = widgetAt<FuzzPad> (*editor, { 12, 158, 620, 382 });

    tick ("opened");
    // Zero repainted pixels shows that an idle window costs nothing. The first tick comes before
    // it to settle whatever opening left to be done, and audio that passes dry must not cause a
    // repaint either.
    EXPECT_EQ (tick ("caged, nothing changing"), 0);
    play();
    EXPECT_EQ (tick ("caged, audio passing dry"), 0);

    pad.mouseDown (mouseAt (pad, padPoint (0.3f, 0.6f)));
    play();
    tick ("pad pressed");
    for (int i = 1; i <= 4; ++i)
    {
        pad.mouseDrag (mouseAt (pad, padPoint (0.3f + 0.1f * (float) i, 0.6f - 0.12f * (float) i)));
        play();
        tick ("pad dragged");
    }
    for (int i = 0; i < 3; ++i)
    {
        play();
        // The pad is 620 x 382, about 28 percent of the design's area, so a third allows for the
        // pad with its trace and little more. A refresh that repainted the whole window would
        // fail.
        EXPECT_LT (tick ("held, the trace moving"), windowPixels / 3);
    }
    pad.mouseUp (mouseAt (pad, padPoint (0.7f, 0.12f)));
    play();
    tick ("pad released");
    play();
    tick ("released, the engine fading out");

    for (const auto fuzz : { 0.2f, 0.8f, 0.9f })
    {
        processor.set ("fuzz", fuzz); // host automation
        play();
        // A twentieth of the design's area is 42,120 pixels, while the knob is 116 x 116 = 13,456.
        // The knob and its surroundings fit, but a repaint of the pad does not.
        EXPECT_LT (tick ("fuzz automated"), windowPixels / 20);
    }

    widgetAt<juce::ComboBox> (*editor, { 730, 30, 282, 34 }).setSelectedId (3, juce::sendNotificationSync);
    play();
    tick ("preset chosen");

    click (modeButton (3));
    tick ("mode button clicked");

    click (learnButton (1));
    tick ("learn armed");
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 0);
    play (midi);
    tick ("controller learned");
    // play() takes the buffer by value, so the caller's copy still holds the first event and has
    // to be emptied before the next one is added.
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 20), 0);
    play (midi);
    tick ("learned controller moves Y");

    click (buttonWithText (*editor, "UNLEASH"));
    for (int i = 0; i < 3; ++i)
    {
        play();
        tick ("unleashed by its button");
    }
    click (buttonWithText (*editor, "KILL"));
    play();
    tick ("killed");

    editor->setVisible (false);
    // Takes away what hiding the editor marked, so that a dirty region found below can only come
    // from the refreshes made while hidden.
    window->flush();
    processor.set ("x", 0.9f);
    processor.set ("engage", 1.0f);
    processor.set ("output", -3.0f);
    for (int i = 0; i < 3; ++i)
    {
        play();
        editor->timerCallback();
        EXPECT_TRUE (window->getDirtyRegion().isEmpty()) << "work while hidden";
    }
    // The parameter is already at 0.9, but the slider must still show its old value: a hidden
    // editor puts the mirroring off and does not just skip the painting.
    EXPECT_NE (widgetAt<juce::Slider> (*editor, { 682, 454, 330, 25 }).getValue(), 0.9) << "mirrored while hidden";

    editor->setVisible (true);
    // Checked before another timerCallback(), so the catching up has to happen as part of becoming
    // visible; otherwise the window would first appear with old values.
    EXPECT_NEAR (widgetAt<juce::Slider> (*editor, { 682, 454, 330, 25 }).getValue(), 0.9, 1.0e-6)
        << "not caught up when shown";
    window->flush(); // shown: the window repaints
    play();
    tick ("shown again");
}

INSTANTIATE_TEST_SUITE_P (Scales,
                          WindowPixels,
                          testing::Values (WindowScale { 1.0f, 1.0f },
                                           WindowScale { 1.5f, 1.0f },
                                           WindowScale { 1.0f, 2.0f }));

// The dot marks the point X and Y name, whole also where the cursor sits on an edge of the inner
// area (16, 16, 588 x 350), and moving it away from there leaves nothing of it behind.
TEST (FuzzPadPainting, TheDotIsWholeAtEveryEdgeAndLeavesNothingBehind)
{
    const juce::Colour acid { 0xffeaff00 };
    struct Case
    {
        const char* edge;
        float x, y;
        juce::Point<int> centre, outward; // the dot's centre, and one pixel's step out of the area
    };
    // At the corner the outward step is diagonal, so three steps are about 4.2 pixels, still
    // inside the 5-unit dot, and eight steps are about 11.3, clear of it.
    const Case cases[] = {
        { "right", 1.0f, 0.5f, { 604, 191 }, { 1, 0 } },
        { "left", 0.0f, 0.5f, { 16, 191 }, { -1, 0 } },
        { "top", 0.5f, 1.0f, { 310, 16 }, { 0, -1 } },
        { "bottom", 0.5f, 0.0f, { 310, 366 }, { 0, 1 } },
        { "top-right corner", 1.0f, 1.0f, { 604, 16 }, { 1, -1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edge);
        FuzzProcessor processor;
        FuzzPad pad (processor);
        pad.setBounds (0, 0, 620, 382);
        processor.set ("x", c.x);
        processor.set ("y", c.y);
        pad.refresh();
        HeadlessWindow window (pad);
        window.flush();

        // Three pixels in from the centre on either side of the edge: inside the 5-unit dot both.
        for (const auto side : { -3, 3 })
        {
            const auto p = c.centre + c.outward * side;
            const auto pixel = window.getImage().getPixelAt (p.x, p.y);
            EXPECT_TRUE (near (pixel, acid, 8) && pixel.getAlpha() == 255)
                << p.toString() << ": " << pixel.toDisplayString (true);
        }
        // Past the dot the margin stays empty: nothing else reaches out of the area.
        const auto past = c.centre + c.outward * 8;
        EXPECT_EQ (window.getImage().getPixelAt (past.x, past.y).getAlpha(), 0) << past.toString();

        // Moves the cursor to the middle, far from each of the tested edges. The second flush then
        // has to clear the old place, including the half of the dot that lay in the margin,
        // outside the inner area.
        processor.set ("x", 0.5f);
        processor.set ("y", 0.5f);
        pad.refresh();
        window.flush();
        const auto fresh = window.paintedFresh ([&pad] (juce::Graphics& g) { pad.paintEntireComponent (g, true); });
        // Where the dot was: the pixels of a paint from scratch.
        const auto where = juce::Rectangle<int> (15, 15).withCentre (c.centre);
        // The 15 x 15 square reaches 7 pixels from the old centre, more than the dot's radius of
        // 5. The 2 levels allowed are those of a partial repaint's edge, as in the window test.
        const auto d = compare (window.getImage().getClippedImage (where), fresh.getClippedImage (where));
        EXPECT_LE (d.largest, 2) << d.pixels << " pixels, first at " << d.first.toString();
        const auto left = c.centre + c.outward * 3;
        EXPECT_EQ (window.getImage().getPixelAt (left.x, left.y).getAlpha(), 0) << "the dot left behind";
    }
}

//==============================================================================
namespace
{
// The editor drawn at a scale: sized to it, or into a context of that many pixels per unit.
juce::Image drawnAt (FuzzProcessor& processor, float editorScale, float physicalScale = 1.0f)
{
    FuzzEditor editor (processor);
    editor.setSize (juce::roundToInt (1040.0f * editorScale), juce::roundToInt (810.0f * editorScale));
    HeadlessWindow window (editor, physicalScale);
    window.flush();
    // Copied so that the result has pixels of its own, independent of the window, which is gone
    // when the function returns; the last comparison also clears a part of its images.
    return window.getImage().createCopy();
}

juce::Image resampled (const juce::Image& image, int width, int height)
{
    juce::Image result (juce::Image::ARGB, width, height, true);
    juce::Graphics g (result);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, result.getBounds().toFloat());
    return result;
}

// Mean absolute difference per channel, over the whole image and over the worst 40-px tile.
struct MeanDifference
{
    double whole, worstTile;
    juce::Point<int> worstAt;
};

MeanDifference meanDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    constexpr int tile = 40;
    // One more column and row than whole tiles, so that a remainder has a place: 1040 x 810 gives
    // 27 x 21. The sums are divided by a full tile's area, so a partly covered tile at the edge
    // counts for less.
    std::vector<double> tiles ((size_t) ((a.getWidth() / tile + 1) * (a.getHeight() / tile + 1)));
    double total = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = da.getPixelColour (x, y), pb = db.getPixelColour (x, y);
            const auto d = (std::abs (pa.getRed() - pb.getRed()) + std::abs (pa.getGreen() - pb.getGreen())
                            + std::abs (pa.getBlue() - pb.getBlue()))
                           / 3.0;
            total += d;
            tiles[(size_t) ((y / tile) * (a.getWidth() / tile + 1) + x / tile)] += d / (tile * tile);
        }
    const auto worst = std::max_element (tiles.begin(), tiles.end());
    const auto index = (int) (worst - tiles.begin()), across = a.getWidth() / tile + 1;
    // Turns the tile's index back into its top-left pixel: with 27 across, index 30 is column 3 of
    // row 1, at 120, 40.
    return { total / (a.getWidth() * a.getHeight()), *worst, { index % across * tile, index / across * tile } };
}

// Sum of squared differences between neighbours: a sharp edge counts more than a blurred one.
double edgeEnergy (const juce::Image& image)
{
    const juce::Image::BitmapData d (image, juce::Image::BitmapData::readOnly);
    double energy = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 1; x < image.getWidth(); ++x)
        {
            // Squaring is what rewards sharpness. A step from 0 to 1 between two neighbours adds
            // 1, while the same step spread over two pairs adds 0.25 twice, so 0.5. Only
            // horizontal neighbours are compared, as a measure relative to another picture needs
            // no more.
            const auto dx = d.getPixelColour (x, y).getBrightness() - d.getPixelColour (x - 1, y).getBrightness();
            energy += dx * dx;
        }
    return energy;
}
} // namespace

TEST (EditorScales, EachScaleDrawsTheDesignAtThatScaleAndSharp)
{
    FuzzProcessor processor;
    processor.set ("engage", 1.0f); // a lit button, the acid status line
    processor.set ("mode", 2.0f);
    processor.set ("fuzz", 0.9f);

    const auto one = drawnAt (processor, 1.0f);
    ASSERT_EQ (one.getBounds(), juce::Rectangle<int> (0, 0, 1040, 810));

    struct Case
    {
        float editorScale, physicalScale;
    };
    for (const auto c : { Case { 1.5f, 1.0f }, Case { 2.0f, 1.0f }, Case { 1.0f, 2.0f }, Case { 0.75f, 1.0f } })
    {
        SCOPED_TRACE (juce::String (c.editorScale) + " x, " + juce::String (c.physicalScale) + " px per unit");
        const auto scaled = drawnAt (processor, c.editorScale, c.physicalScale);
        // The two scales multiply, so the 1.5 x window and a HiDPI desktop are judged by the same
        // number of pixels per design unit.
        const auto s = c.editorScale * c.physicalScale;
        ASSERT_EQ (scaled.getWidth(), juce::roundToInt (1040.0f * s));
        ASSERT_EQ (scaled.getHeight(), juce::roundToInt (810.0f * s));

        // Every part where the design puts it: the picture matches the 1 x one resampled.
        const auto d = meanDifference (resampled (scaled, 1040, 810), one);
        EXPECT_LT (d.whole, 3.0);
        // Below 1 x the logo's fine lettering loses most in the round trip.
        EXPECT_LT (d.worstTile, s < 1.0f ? 24.0 : 16.0) << "at " << d.worstAt.toString();

        // Drawn at the scale, not enlarged: sharper than the 1 x picture blown up.
        if (s > 1.0f)
        {
            // Enlarging the 1 x picture makes the same size but spreads its edges, which lowers
            // the energy. The factor 1.3 asks for a clear gain, so a cached layer that was merely
            // scaled up would fail.
            EXPECT_GT (edgeEnergy (scaled), 1.3 * edgeEnergy (resampled (one, scaled.getWidth(), scaled.getHeight())));
        }
    }

    // Sized 2 x, or drawn at 2 pixels per unit as a HiDPI desktop does it: the same picture,
    // but for the resize corner, which keeps its size in window units.
    auto sized = drawnAt (processor, 2.0f), desktop = drawnAt (processor, 1.0f, 2.0f);
    // The corner is 18 units wide: 36 pixels on the 2 x desktop but 18 in the window sized to
    // twice. A 36-pixel square is blanked in both pictures, which covers the larger.
    for (auto* image : { &sized, &desktop })
        image->clear ({ 2080 - 36, 1620 - 36, 36, 36 });
    const auto d = meanDifference (sized, desktop);
    EXPECT_LT (d.whole, 0.5);
    EXPECT_LT (d.worstTile, 4.0) << "at " << d.worstAt.toString();
}

TEST (EditorScales, APressAtTheSameRelativePointGivesTheSameXAndY)
{
    for (const auto scale : { 0.75f, 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (scale);
        FuzzProcessor processor;
        FuzzEditor editor (processor);
        // getComponentAt() finds nothing in an invisible component, so the editor has to be marked
        // visible even though it is on no screen.
        editor.setVisible (true);
        editor.setSize (juce::roundToInt (1040.0f * scale), juce::roundToInt (810.0f * scale));
        EXPECT_FLOAT_EQ (editor.getScale(), scale);

        // A quarter into the pad's inner area from its left and from its bottom: x 0.25, y 0.25.
        const juce::Point<float> atDesign { 12.0f + 16.0f + 147.0f, 158.0f + 16.0f + 262.5f };
        // The design point is 147 of 588 from the left and 262.5 of 350 from the top of the inner
        // area. Multiplied by the scale, it becomes the place in the window where a user would
        // press.
        const auto point = atDesign * scale;
        auto* hit = editor.getComponentAt (point.roundToInt());
        auto* pad = dynamic_cast<FuzzPad*> (hit);
        ASSERT_NE (pad, nullptr);
        // Takes the point back through the editor's scaling into the pad's own units, as JUCE does
        // for a real mouse event.
        const auto local = pad->getLocalPoint (&editor, point);
        pad->mouseDown (mouseAt (*pad, local));
        EXPECT_NEAR (raw (processor, "x"), 0.25f, 1.0e-4f);
        EXPECT_NEAR (raw (processor, "y"), 0.25f, 1.0e-4f);
        pad->mouseUp (mouseAt (*pad, local));

        // The widgets answer where they are drawn: the centre of the OUTPUT knob hits the OUTPUT knob.
        auto* knob =
            editor.getComponentAt ((juce::Point<float> { 896.0f + 58.0f, 590.0f + 58.0f } * scale).roundToInt());
        ASSERT_NE (dynamic_cast<juce::Slider*> (knob), nullptr);
        // The bounds are still those of the design at each scale; the window's size is applied on
        // top of them.
        EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (896, 590, 116, 116));
    }
}

TEST (EditorScales, ANewWindowOpensAtTheRememberedScaleWithinItsLimits)
{
    const auto file = EditorScale::settingsOptions().getDefaultFile();
    // Stops the test before it writes or deletes anything if the settings file lies outside the
    // home directory.
    ASSERT_TRUE (file.getFullPathName().startsWith (
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName()));

    struct Case
    {
        double remembered;
        juce::Rectangle<int> opened;
    };
    for (const auto& c :
         { Case { 1.5, { 0, 0, 1560, 1215 } }, Case { 7.0, { 0, 0, 2080, 1620 } }, Case { 0.1, { 0, 0, 780, 608 } } })
    {
        {
            // The inner scope matters: the settings are written to disk when the object is
            // destroyed, and the editor below has to find them there.
            juce::PropertiesFile settings (EditorScale::settingsOptions());
            settings.setValue ("scale", c.remembered);
        }
        FuzzProcessor processor;
        FuzzEditor editor (processor);
        // Out-of-range values are held to 0.75 and 2: 7.0 opens at 2080 x 1620 and 0.1 at 780 x
        // 608, where 607.5 is rounded up.
        EXPECT_EQ (editor.getBounds(), c.opened) << c.remembered;
    }

    // Sized offscreen (no window on screen): nothing is remembered.
    {
        FuzzProcessor processor;
        FuzzEditor editor (processor);
        editor.setSize (1300, 1013);
    }
    // The 0.1 is what the last case above stored. That it is still there shows two things:
    // resizing an editor that is on no screen saves nothing, and opening one does not write the
    // limited scale back.
    EXPECT_EQ (juce::PropertiesFile (EditorScale::settingsOptions()).getDoubleValue ("scale"), 0.1);
    file.deleteFile();
}

// At 192 dpi the desktop asks for twice the size, which on a 1600-unit-high screen would leave the
// window's bottom off the screen: a new window opens at the largest scale that fits.
TEST (EditorScales, ANewWindowOpensAtTheLargestScaleThatFitsTheWorkArea)
{
    // What JUCE's standalone window (title bar, mute bar, border) and a window manager's title bar
    // add around the editor.
    constexpr int frameWidth = 8, frameHeight = 88;
    struct Case
    {
        const char* what;
        float wanted;
        juce::Rectangle<int> workArea;
    };
    const Case cases[] = {
        { "192 dpi, 2560 x 1600", 2.0f, { 0, 0, 2560, 1600 } },
        { "192 dpi, portrait 1200 x 1920", 2.0f, { 0, 0, 1200, 1920 } },
        { "a remembered 1.5, 1920 x 1080 less a 40-unit panel", 1.5f, { 0, 40, 1920, 1040 } },
        { "96 dpi, 1280 x 1024", 1.0f, { 0, 0, 1280, 1024 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto scale = EditorScale::fitting (c.wanted, c.workArea);
        const auto width = juce::roundToInt (1040.0f * scale), height = juce::roundToInt (810.0f * scale);
        EXPECT_LE (scale, c.wanted);
        EXPECT_LE (width + frameWidth, c.workArea.getWidth());
        EXPECT_LE (height + frameHeight, c.workArea.getHeight());
        // The largest that fits: wanted, or within a title bar's height of the area on one side.
        if (scale < c.wanted)
        {
            // For 2560 x 1600, the height allows at most (1600 - 88) / 810 = 1.87, and this check
            // asks for more than (1600 - 128) / 810 = 1.82. The slack lets fitting() leave some
            // room without letting it pick a needlessly small window.
            EXPECT_TRUE (width + frameWidth + 120 > c.workArea.getWidth()
                         || height + frameHeight + 40 > c.workArea.getHeight())
                << width << " x " << height;
        }
    }

    EXPECT_FLOAT_EQ (EditorScale::fitting (2.0f, { 0, 0, 3840, 2160 }), 2.0f); // room to spare
    EXPECT_FLOAT_EQ (EditorScale::fitting (1.0f, { 0, 0, 800, 600 }), 0.75f);  // never below 0.75
    EXPECT_FLOAT_EQ (EditorScale::fitting (7.0f, {}), 2.0f);                   // no area: the limits
}

TEST (EditorScales, DraggingTheCornerResizesInTheDesignAspect)
{
    FuzzProcessor processor;
    FuzzEditor editor (processor);
    editor.setVisible (true);
    editor.setSize (1040, 810);

    juce::Component* corner = nullptr;
    for (auto* child : editor.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            corner = child;
    ASSERT_NE (corner, nullptr);
    // Checked before the drag so that the grip below, given in the corner's own coordinates, is
    // known to lie on it.
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (1040 - 18, 810 - 18, 18, 18));

    const juce::Point<float> grip { 12.0f, 12.0f };
    const auto press = mouseAt (*corner, grip);
    corner->mouseDown (press);
    // The pull is 520 across but only 100 down. The width gives 1560 / 1040 = 1.5, and the height
    // has to be 810 * 1.5 = 1215 and not the 910 that the pointer alone would give.
    corner->mouseDrag (press.withNewPosition (grip + juce::Point<float> { 520.0f, 100.0f }));
    corner->mouseUp (press.withNewPosition (grip + juce::Point<float> { 520.0f, 100.0f }));

    // Wider by half; the height follows the width.
    EXPECT_EQ (editor.getWidth(), 1560);
    EXPECT_EQ (editor.getHeight(), 1215);
    EXPECT_FLOAT_EQ (editor.getScale(), 1.5f);
}
