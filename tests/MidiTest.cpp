/*
 * Drives the processor through its MIDI input and checks how controllers and notes change
 * parameters. A table of sequences is replayed by one parameterised test: each sequence gets its
 * own processor, sets some parameters, then arms a learn slot, clears the assignments or sends one
 * message per step, and compares parameters and read-outs after that step. Steps build on each
 * other, since held sources, latch toggles and the armed slot carry over. Three separate tests
 * cover what the table cannot express: the exact sample where a kill takes effect, held state
 * across a second prepare, and malformed data bytes.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace testhelpers;

namespace
{
using juce::MidiMessage;

// What to check after a step: a parameter ID, or one of the processor's MIDI read-outs.
struct Expect
{
    const char* what;
    float value;
};

// One action and the state expected right after it. The helpers below fill in exactly one of
// message, arm and clear; arm 0 means no arming, so slot 0 cannot be armed through a step.
struct Step
{
    std::optional<MidiMessage> message; // sent through processBlock at sample 3
    // The sequences pair slot 1 with ccX, 2 with ccY, 3 with ccTouch and 5 with ccPanic.
    int arm = 0;                        // learn slot to arm instead (1..5)
    bool clear = false;                 // CLEAR MIDI instead
    std::vector<Expect> expect;
};

struct Sequence
{
    const char* name;
    // Parameter IDs with plain values, applied in order before the first step; whatever is not
    // named keeps its default, such as the 0.25 expected for x after clearing.
    std::vector<std::pair<const char*, float>> setup;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Sequence; failures then show the name instead of raw bytes.
void PrintTo (const Sequence& s, std::ostream* os) { *os << s.name; }

Step send (MidiMessage m, std::vector<Expect> e) { return { std::move (m), 0, false, std::move (e) }; }
Step arm (int slot, std::vector<Expect> e = {}) { return { std::nullopt, slot, false, std::move (e) }; }
Step clear (std::vector<Expect> e) { return { std::nullopt, 0, true, std::move (e) }; }

MidiMessage cc (int number, int value, int channel = 1)
{
    return MidiMessage::controllerEvent (channel, number, value);
}
// The velocity of 100 is deliberately not what the read-out shows: the table expects lastMidiValue
// 127 for a pressed note.
MidiMessage on (int note, int channel = 1) { return MidiMessage::noteOn (channel, note, (juce::uint8) 100); }
MidiMessage off (int note) { return MidiMessage::noteOff (1, note); }
// Keeps the note-on status with velocity 0, which MIDI defines as a release, so this takes a
// different route in than off().
MidiMessage zeroVelocity (int note) { return MidiMessage::noteOn (1, note, (juce::uint8) 0); }

// Assignments store controllers as 0 to 127 and notes as 128 plus the note number, so one
// parameter can hold either without a clash; -1 means unassigned. Note 60 is therefore 188.
constexpr int note60 = 128 + 60;
constexpr int note64 = 128 + 64;

// Presses count on the change from zero to non-zero, not on each message. In HeldKillKillsOnce,
// 100 kills, 110 arrives while still held and does nothing, 0 releases, and 1 kills again. With
// latch on, 1 toggles engage on, 64, 127 and 0 leave it, and 5 toggles it off. A message that
// teaches touch or kill its code does not act itself, yet X takes its position from the learning
// message at once: 64 gives 64/127.
const std::vector<Sequence> sequences = {
    { "ControllerValueOnePressesZeroReleases",
      { { "ccTouch", 20 } },
      { send (cc (20, 1), { { "engage", 1 }, { "lastMidiCode", 20 }, { "lastMidiValue", 1 } }),
        send (cc (20, 0), { { "engage", 0 }, { "lastMidiValue", 0 } }) } },
    { "NoteOnVelocityZeroReleases",
      { { "ccTouch", note60 } },
      { send (on (60), { { "engage", 1 }, { "lastMidiCode", note60 }, { "lastMidiValue", 127 } }),
        send (zeroVelocity (60), { { "engage", 0 }, { "lastMidiValue", 0 } }),
        send (on (60), { { "engage", 1 } }),
        send (off (60), { { "engage", 0 } }) } },
    { "NoteWhileXArmedNeitherLearnsNorDisarms",
      { { "ccTouch", note60 } },
      { arm (1), send (on (60), { { "ccX", -1 }, { "learnTarget", 1 }, { "engage", 1 } }) } },
    { "YArmedAndTheXControllerMoved",
      { { "ccX", 74 } },
      { arm (2), send (cc (74, 64), { { "ccY", -1 }, { "learnTarget", 2 }, { "x", 64.0f / 127.0f } }) } },
    { "LearningXFromValue64MovesXAtOnce",
      {},
      { arm (1, { { "learnTarget", 1 } }),
        send (cc (74, 64), { { "ccX", 74 }, { "x", 64.0f / 127.0f }, { "learnTarget", 0 } }),
        send (cc (74, 127), { { "x", 1 } }) } },
    { "LearningAgainTheSlotsOwnCodeIsAccepted",
      { { "ccX", 74 } },
      { arm (1), send (cc (74, 0), { { "ccX", 74 }, { "learnTarget", 0 }, { "x", 0 } }) } },
    { "ArmingTheArmedSlotDisarmsAnotherMovesIt",
      {},
      { arm (3, { { "learnTarget", 3 } }),
        arm (3, { { "learnTarget", 0 } }),
        arm (4, { { "learnTarget", 4 } }),
        arm (5, { { "learnTarget", 5 } }),
        send (cc (9, 0), { { "ccPanic", 9 }, { "ccDive", -1 }, { "learnTarget", 0 } }) } },
    { "TouchLearnedWithLatchOn",
      { { "latch", 1 } },
      { arm (3),
        send (on (60), { { "ccTouch", note60 }, { "engage", 0 }, { "learnTarget", 0 } }),
        send (off (60), { { "engage", 0 } }),
        send (on (60), { { "engage", 1 } }),
        send (off (60), { { "engage", 1 } }),
        send (on (60), { { "engage", 0 } }) } },
    { "KillLearnedWithoutAKill",
      { { "engage", 1 }, { "dive", 1 } },
      { arm (5),
        send (on (64), { { "ccPanic", note64 }, { "engage", 1 }, { "dive", 1 } }),
        send (off (64), { { "engage", 1 } }),
        send (on (64), { { "engage", 0 }, { "dive", 0 } }) } },
    { "HeldKillKillsOnce",
      { { "ccPanic", 30 }, { "ccTouch", note60 } },
      { send (cc (30, 100), { { "engage", 0 } }),
        send (on (60), { { "engage", 1 } }),
        send (cc (30, 110), { { "engage", 1 } }),
        send (cc (30, 0), { { "engage", 1 } }),
        send (cc (30, 1), { { "engage", 0 } }) } },
    { "LatchWithSweepingControllerTogglesOnce",
      { { "latch", 1 }, { "ccTouch", 20 } },
      { send (cc (20, 1), { { "engage", 1 } }),
        send (cc (20, 64), { { "engage", 1 } }),
        send (cc (20, 127), { { "engage", 1 } }),
        send (cc (20, 0), { { "engage", 1 } }),
        send (cc (20, 5), { { "engage", 0 } }),
        send (cc (20, 90), { { "engage", 0 } }) } },
    { "InvertWithLatchOff",
      { { "invert", 1 }, { "ccTouch", note60 } },
      { send (off (60), { { "engage", 1 } }), send (on (60), { { "engage", 0 } }) } },
    { "DiveFollowsItsSourceWithoutInvert",
      { { "invert", 1 }, { "ccDive", 21 } },
      { send (cc (21, 100), { { "dive", 1 } }), send (cc (21, 0), { { "dive", 0 } }) } },
    { "Channel10EqualsChannel1",
      { { "ccX", 74 }, { "ccTouch", note60 } },
      { send (cc (74, 127, 10), { { "x", 1 } }), send (on (60, 10), { { "engage", 1 } }) } },
    { "ConflictingCodeDoesNotLearnButActs",
      { { "ccX", 74 } },
      { arm (3), send (cc (74, 127), { { "ccTouch", -1 }, { "learnTarget", 3 }, { "x", 1 }, { "engage", 0 } }) } },
    { "CodeAssignedTwiceActsOnBoth",
      { { "ccX", 7 }, { "ccY", 7 } },
      { send (cc (7, 127), { { "x", 1 }, { "y", 1 } }) } },
    { "AfterClearingNothingActsButTheCodeIsTracked",
      { { "ccX", 74 }, { "ccY", 75 }, { "ccTouch", note60 }, { "ccDive", 21 }, { "ccPanic", 22 } },
      { arm (2),
        clear ({ { "ccX", -1 },
                 { "ccY", -1 },
                 { "ccTouch", -1 },
                 { "ccDive", -1 },
                 { "ccPanic", -1 },
                 { "learnTarget", 0 } }),
        send (cc (74, 127), { { "x", 0.25f }, { "lastMidiCode", 74 }, { "lastMidiValue", 127 } }),
        send (on (60), { { "engage", 0 }, { "lastMidiCode", note60 } }) } },
    { "OtherMessagesChangeNothing",
      { { "ccTouch", note60 }, { "ccX", 1 } },
      { arm (1),
        send (MidiMessage::pitchWheel (1, 12000), { { "lastMidiCode", -1 }, { "learnTarget", 1 } }),
        send (MidiMessage::aftertouchChange (1, 60, 90), { { "lastMidiCode", -1 }, { "engage", 0 } }),
        send (MidiMessage::channelPressureChange (1, 90), { { "lastMidiCode", -1 } }),
        send (MidiMessage::programChange (1, 3), { { "lastMidiCode", -1 }, { "ccX", 1 }, { "learnTarget", 1 } }) } },
};

// The three read-outs are members of the processor rather than parameters; any other name is
// passed on as a parameter ID.
float readOut (FuzzProcessor& processor, const char* what)
{
    // Wrapped in a String so that the comparisons below go by content; comparing the char pointers
    // would compare addresses.
    const juce::String name (what);
    if (name == "learnTarget")
        return (float) processor.learnTarget.load();
    if (name == "lastMidiCode")
        return (float) processor.lastMidiCode.load();
    if (name == "lastMidiValue")
        return (float) processor.lastMidiValue.load();
    return raw (processor, what);
}
} // namespace

class MidiSequence : public ::testing::TestWithParam<Sequence>
{
};

TEST_P (MidiSequence, LeavesTheExpectedParameters)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 16);
    for (const auto& [parameterId, value] : GetParam().setup)
        processor.set (parameterId, value);

    int stepIndex = 0;
    for (const auto& step : GetParam().steps)
    {
        if (step.arm != 0)
            processor.armLearn (step.arm);
        if (step.clear)
            processor.clearMidiAssignments();
        // Arm and clear steps run no block, so their expectations must already hold when the call
        // returns.
        if (step.message.has_value())
        {
            auto buffer = constantBuffer (2, 16, 0.1f);
            juce::MidiBuffer midi;
            // Sample 3 lies inside the 16-sample block, so the message arrives part way through
            // the audio rather than at its start.
            midi.addEvent (*step.message, 3);
            processor.processBlock (buffer, midi);
        }

        // EXPECT rather than ASSERT, so one wrong value does not hide the others. The float
        // comparison tolerates a few ulps, which fractions such as 64/127 may need after parameter
        // conversion.
        for (const auto& e : step.expect)
            EXPECT_FLOAT_EQ (readOut (processor, e.what), e.value) << "step " << stepIndex << ", " << e.what;
        ++stepIndex;
    }
}

// The name becomes part of the test's name, so each sequence needs a unique one made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Messages,
                          MidiSequence,
                          ::testing::ValuesIn (sequences),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Midi, KillFromMidiResetsTheEngineWithinTheBlock)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processor.set ("ccPanic", 22);
    processor.set ("engage", 1);
    // One whole block with engage on comes first, so the effect is already running when the block
    // with the kill begins.
    processBlock (processor, 64, 0.3f);

    auto buffer = constantBuffer (2, 64, 0.3f);
    juce::MidiBuffer midi;
    // Splits the block: samples 0 to 19 come before the kill, 20 to 63 after it.
    midi.addEvent (cc (22, 127), 20);
    processor.processBlock (buffer, midi);

    EXPECT_NE (buffer.getSample (0, 19), 0.3f) << "still engaged before the kill";
    // Exact equality leaves no room for a fade or a tail from the engine. ASSERT stops at the
    // first wrong sample instead of reporting up to 44.
    for (int i = 20; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.3f) << "dry from the kill's sample on, sample " << i;
}

TEST (Midi, HeldFlagsClearOnPrepare)
{
    // A latched touch held when the device restarts: the next press after the prepare toggles again.
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 16);
    processor.set ("latch", 1);
    processor.set ("ccTouch", note60);

    const auto press = [&processor] (MidiMessage m)
    {
        auto buffer = constantBuffer (2, 16, 0.0f);
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        processor.processBlock (buffer, midi);
    };

    press (on (60));
    EXPECT_EQ (raw (processor, "engage"), 1.0f);
    // No note-off is sent before this. If the held flag survived, the next note-on would look like
    // the same press continuing and engage would stay at 1.
    processor.prepareToPlay (48000.0, 16);
    press (on (60));
    EXPECT_EQ (raw (processor, "engage"), 0.0f);
}

//==============================================================================
// A data byte with its top bit set is no value: the message must not act, learn or show.
TEST (Midi, MessagesWithAStatusByteForDataMeanNothing)
{
    struct Case
    {
        const char* name;
        juce::uint8 bytes[3];
    };
    // A code read without a range check would land on a real assignment: controller 0xBC is 188,
    // the code of note 60. Dropping the top bit is no better: note 0xFF becomes 127, and note-off
    // 0xBC becomes 60. The rows also vary the channel, with 0xB2 on channel 3 and 0x8F on channel
    // 16.
    const Case cases[] = {
        { "controller 0xBC, which would read as note 60", { 0xb0, 0xbc, 0x7f } },
        { "controller 1 with value 0xFF", { 0xb0, 0x01, 0xff } },
        { "controller 3 with value 0x80", { 0xb2, 0x03, 0x80 } },
        { "note 0xFF, which would read as note 127", { 0x90, 0xff, 0x40 } },
        { "note 60 with velocity 0xC0", { 0x90, 0x3c, 0xc0 } },
        { "note off 0xBC", { 0x80, 0xbc, 0x00 } },
        { "note off 62 with velocity 0x90", { 0x8f, 0x3e, 0x90 } },
    };

    for (const auto& c : cases)
    {
        // 0 leaves learning off; the others check that a bad message neither fills the armed slot
        // nor disarms it.
        for (const auto armed : { 0, 1, 3, 5 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", slot armed: " + juce::String (armed));
            FuzzProcessor processor;
            processor.prepareToPlay (48000.0, 16);
            // Every source a misread byte could hit: note 60 and 127, controllers 1, 3, 60 and 127.
            processor.set ("ccX", 1);
            processor.set ("ccY", 3);
            processor.set ("ccTouch", note60);
            processor.set ("ccDive", 128 + 127);
            processor.set ("ccPanic", 128 + 62);
            // Both start on, so that a misread release would show as a drop to 0.
            processor.set ("engage", 1);
            processor.set ("dive", 1);
            if (armed != 0)
                processor.armLearn (armed);
            // Taken after arming, so only the message can account for a difference.
            const auto before = parameterValues (processor);

            auto buffer = constantBuffer (2, 16, 0.1f);
            juce::MidiBuffer midi;
            // Raw bytes are added because MidiMessage's factory functions expect data values of 0
            // to 127. The first 3 is the byte count, the second the sample position.
            midi.addEvent (c.bytes, 3, 3);
            processor.processBlock (buffer, midi);

            EXPECT_EQ (parameterValues (processor), before);
            EXPECT_EQ (processor.learnTarget.load(), armed);
            // Still the values of a processor that has received nothing. This also catches a
            // misread press on something already on, which would change no parameter.
            EXPECT_EQ (processor.lastMidiCode.load(), -1);
            EXPECT_EQ (processor.lastMidiValue.load(), 0);
        }
    }

    // The same bytes with the top bit clear do act: the table above is not inert by accident.
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 16);
    processor.set ("ccTouch", note60);
    auto buffer = constantBuffer (2, 16, 0.1f);
    juce::MidiBuffer midi;
    // 0x3C is 60, so the expected code is 128 + 60 = 188.
    const juce::uint8 note60On[] = { 0x90, 0x3c, 0x40 };
    midi.addEvent (note60On, 3, 3);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (raw (processor, "engage"), 1.0f);
    EXPECT_EQ (processor.lastMidiCode.load(), note60);
}
