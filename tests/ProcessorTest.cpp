/*
 * Checks the processor as a host meets it: parameter order, ranges and text, fixed answers and bus
 * layouts, then audio blocks with MIDI events and kills. The MIDI and kill tests call
 * prepareToPlay(), run blocks and read the effect back with raw(). Several of them feed a constant
 * signal, so that a sample equal to the input means dry output and a different one means that the
 * engine ran.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testhelpers;

//==============================================================================
TEST (Parameters, HostOrderNamesAndIdTable)
{
    struct Row
    {
        const char* id;
        const char* name;
    };
    // The position in this table is the host index, so moving a row here means that hosts see a
    // different parameter order.
    const Row hostOrder[] = {
        { "x", "X / Tear" },
        { "y", "Y / Instability" },
        { "fuzz", "Fuzz" },
        { "starve", "Starve" },
        { "gate", "Gate" },
        { "howl", "Howl" },
        { "sub", "Sub" },
        { "motion", "Motion" },
        { "mix", "Mix" },
        { "output", "Output dB" },
        { "engage", "Engage / Touch" },
        { "latch", "Latch" },
        { "free", "Free Run" },
        { "invert", "Invert Touch" },
        { "dive", "Dive" },
        { "panic", "Kill" },
        { "roam", "Roam" },
        { "mode", "Creature" },
        { "ccX", "ccX" },
        { "ccY", "ccY" },
        { "ccTouch", "ccTouch" },
        { "ccDive", "ccDive" },
        { "ccPanic", "ccPanic" },
    };

    FuzzProcessor processor;
    const auto& parameters = processor.getParameters();
    // A mismatch has to stop the test here, since the loop below indexes 23 parameters and 23
    // rows.
    ASSERT_EQ (parameters.size(), 23);

    for (int i = 0; i < 23; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), hostOrder[i].id) << "host index " << i;
        EXPECT_EQ (parameter->getName (100), hostOrder[i].name) << "host index " << i;
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), "");
    }

    // The ID table differs from host order only in where mode stands.
    const char* idTable[] = { "x",     "y",      "fuzz",   "starve", "gate",    "howl",   "sub",    "motion",
                              "mix",   "output", "engage", "latch",  "free",    "invert", "mode",   "dive",
                              "panic", "roam",   "ccX",    "ccY",    "ccTouch", "ccDive", "ccPanic" };
    // Here mode has index 14, followed by dive, panic and roam at 15 to 17; in host order those
    // three stand at 14 to 16 and mode at 17. In that stretch an index into one order is wrong for
    // the other.
    for (int i = 0; i < 23; ++i)
        EXPECT_STREQ (FuzzProcessor::id (i), idTable[i]) << "table index " << i;
}

TEST (Parameters, DefaultsAndRanges)
{
    FuzzProcessor processor;
    const std::pair<const char*, float> defaults[] = {
        { "x", 0.25f },       { "y", 0.25f },      { "fuzz", 0.55f },    { "starve", 0.3f }, { "gate", 0.2f },
        { "howl", 0.3f },     { "sub", 0.1f },     { "motion", 0.25f },  { "mix", 1.0f },    { "output", -9.0f },
        { "engage", 0.0f },   { "latch", 0.0f },   { "free", 0.0f },     { "invert", 0.0f }, { "dive", 0.0f },
        { "panic", 0.0f },    { "roam", 0.0f },    { "mode", 0.0f },     { "ccX", -1.0f },   { "ccY", -1.0f },
        { "ccTouch", -1.0f }, { "ccDive", -1.0f }, { "ccPanic", -1.0f },
    };
    for (const auto& [parameterId, expected] : defaults)
        EXPECT_EQ (raw (processor, parameterId), expected) << parameterId;

    EXPECT_EQ (processor.parameterTree.getParameter ("mode")->getCurrentValueAsText(), "Velcro");

    // Values out of range are clamped, not rejected. ccX stops at 127, while ccTouch takes 188 and
    // ccPanic goes up to 255: codes from 128 on stand for notes, so note 60 is 128 + 60 = 188.
    processor.set ("ccX", 200.0f);
    EXPECT_EQ (raw (processor, "ccX"), 127.0f);
    processor.set ("ccTouch", 188.0f);
    EXPECT_EQ (raw (processor, "ccTouch"), 188.0f);
    processor.set ("ccPanic", 300.0f);
    EXPECT_EQ (raw (processor, "ccPanic"), 255.0f);

    processor.set ("mode", 2.0f);
    EXPECT_EQ (processor.parameterTree.getParameter ("mode")->getCurrentValueAsText(), "Swarm");

    // The state is compared as a whole, so an unknown ID may neither change a value nor add
    // anything to the tree.
    const auto before = processor.parameterTree.copyState().toXmlString();
    processor.set ("nonsense", 1.0f);
    EXPECT_EQ (processor.parameterTree.copyState().toXmlString(), before);
}

TEST (Parameters, TheTreesRawValuesAreWhatTheSnapshotReads)
{
    FuzzProcessor processor;
    // The values go straight into the tree's atomics, past set(), so controls() passes only if it
    // reads them there. The floats 1.0 and 3.0 have to arrive as a true switch and mode 3.
    processor.parameterTree.getRawParameterValue ("x")->store (0.75f);
    processor.parameterTree.getRawParameterValue ("engage")->store (1.0f);
    processor.parameterTree.getRawParameterValue ("mode")->store (3.0f);

    const auto c = processor.controls();
    EXPECT_EQ (c.x, 0.75f);
    EXPECT_TRUE (c.engage);
    EXPECT_EQ (c.mode, 3);
}

TEST (Parameters, TextConversions)
{
    FuzzProcessor processor;
    auto* output = processor.parameterTree.getParameter ("output");
    // getValueForText returns the normalised 0 to 1 value, which is turned back into dB so that
    // the expectations can be read directly.
    const auto fromText = [output] (const char* text)
    { return output->convertFrom0to1 (output->getValueForText (text)); };

    EXPECT_FLOAT_EQ (fromText ("-12"), -12.0f);
    EXPECT_FLOAT_EQ (fromText ("-12 dB"), -12.0f);
    // -40 is below the range and is clamped to its lower end, -24.
    EXPECT_FLOAT_EQ (fromText ("-40"), -24.0f);
    // Text without a number is read as 0, which gives 0 dB and not the default of -9.
    EXPECT_FLOAT_EQ (fromText ("loud"), 0.0f);

    EXPECT_EQ (output->getCurrentValueAsText(), "-9.00");
    EXPECT_EQ (output->getText (output->convertTo0to1 (-9.0f), 3), "-9.00"); // the caller's length is ignored

    processor.set ("x", 1.0f / 3.0f);
    EXPECT_EQ (processor.parameterTree.getParameter ("x")->getCurrentValueAsText(), "0.33");
    EXPECT_EQ (processor.parameterTree.getParameter ("mix")->getCurrentValueAsText(), "1.00");
    // A tiny value must still come out in fixed notation, not with an exponent.
    processor.set ("fuzz", 1.0e-7f);
    EXPECT_EQ (processor.parameterTree.getParameter ("fuzz")->getCurrentValueAsText(), "0.00");
}

//==============================================================================
TEST (Processor, FixedAnswers)
{
    FuzzProcessor processor;
    EXPECT_EQ (processor.getName(), "Gnarlbox");
    EXPECT_EQ (processor.getTailLengthSeconds(), 3.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (7), "");
    // Selecting program 3 and renaming program 0 must have no effect: the host sees a single,
    // unnamed program.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Guitar");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);

    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool supported;
    };
    // Only mono to mono and stereo to stereo are accepted. Disabled, quad and 5.1 pairs also have
    // equal sides, so comparing input with output would not be enough.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    FuzzProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (Processor, MonoBlockMatchesLeftOfStereoAndTouchesOneChannel)
{
    FuzzProcessor mono, stereo;
    // Both processors get the same settings and input, so the channel count is the only difference
    // between them.
    for (auto* p : { &mono, &stereo })
    {
        p->prepareToPlay (48000.0, 256);
        p->set ("engage", 1.0f);
    }

    juce::AudioBuffer<float> monoBuffer (1, 256), stereoBuffer (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        const auto s = 0.6f * std::sin (0.05f * (float) i);
        monoBuffer.setSample (0, i, s);
        stereoBuffer.setSample (0, i, s);
        stereoBuffer.setSample (1, i, s);
    }

    juce::MidiBuffer midi;
    mono.processBlock (monoBuffer, midi);
    stereo.processBlock (stereoBuffer, midi);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (monoBuffer.getSample (0, i), stereoBuffer.getSample (0, i)) << "sample " << i;
    EXPECT_NE (monoBuffer.getSample (0, 200), 0.6f * std::sin (0.05f * 200.0f)); // the engine did run
}

TEST (Processor, BufferWithoutChannelsStillTakesRequests)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processor.set ("engage", 1.0f);
    processor.killRequest.store (true);

    // There are 64 samples but no channels: no audio to work on, yet the pending kill has to be
    // carried out and the MIDI buffer emptied.
    juce::AudioBuffer<float> empty (0, 64);
    juce::MidiBuffer midi;
    // ccTouch is still at its default of -1, so this note only serves the check that the buffer is
    // cleared.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 3);
    processor.processBlock (empty, midi);

    EXPECT_EQ (raw (processor, "engage"), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

//==============================================================================
// MIDI events take effect at their sample position; TOUCH is assigned to note 60.
class MidiTiming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 64);
        processor.set ("ccTouch", 128.0f + 60.0f);
    }

    juce::AudioBuffer<float> run (juce::MidiBuffer& midi, int numSamples = 64)
    {
        auto buffer = constantBuffer (2, numSamples, dc);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Dry output equals this value exactly, so the tests can compare without a tolerance.
    static constexpr float dc = 0.5f;
    FuzzProcessor processor;
};

TEST_F (MidiTiming, EventActsBetweenPreviousSampleAndItsOwn)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 10);
    const auto out = run (midi);

    // With the note at 10, samples 0 to 9 are dry and sample 10 is the first one processed with
    // engage on.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (out.getSample (0, i), dc) << "sample " << i << " ran before the note";
    for (int i = 10; i < 64; ++i)
        EXPECT_NE (out.getSample (0, i), dc) << "sample " << i << " ran before the note took effect";
    EXPECT_EQ (raw (processor, "engage"), 1.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (MidiTiming, EventsAtOnePositionRunInBufferOrder)
{
    {
        juce::MidiBuffer midi;
        // MidiBuffer places an event after those already at the same position, so the order of
        // these calls is the order of handling.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 5);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 5);
        const auto out = run (midi);
        EXPECT_EQ (raw (processor, "engage"), 0.0f);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (out.getSample (0, i), dc) << "the note-off at the same position came last";
    }
    {
        // The same processor carries on, with engage back at 0. The note-off changes nothing and
        // the note-on comes last, so sample 4 is dry and sample 5 is not.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 5);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 5);
        const auto out = run (midi);
        EXPECT_EQ (raw (processor, "engage"), 1.0f);
        EXPECT_EQ (out.getSample (0, 4), dc);
        EXPECT_NE (out.getSample (0, 5), dc);
    }
}

TEST_F (MidiTiming, OtherMessagesAreSkippedAndLateEventsDropped)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 0);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 100), 1);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 90), 2);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 3);
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x00, 0xf7 };
    midi.addEvent (sysex, 4, 4);
    midi.addEvent (juce::MidiMessage::midiClock(), 5);
    // Only the status byte of a controller message is present, so its length has to be checked
    // before number and value are read.
    const juce::uint8 truncatedController[] = { 0xb0 };
    midi.addEvent (truncatedController, 1, 6);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 64); // at the block's end: never due
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 500);

    const auto out = run (midi);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (out.getSample (0, i), dc);
    // A code still at -1 shows that none of the messages was registered, the two late notes
    // included.
    EXPECT_EQ (processor.lastMidiCode.load(), -1);
    EXPECT_EQ (raw (processor, "engage"), 0.0f);
    EXPECT_TRUE (midi.isEmpty());

    // A block of zero samples handles none of its events either.
    juce::MidiBuffer late;
    // Position 0 is already the end of an empty block, so this note is dropped like the one at 64
    // above.
    late.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    run (late, 0);
    EXPECT_EQ (raw (processor, "engage"), 0.0f);
    EXPECT_TRUE (late.isEmpty());
}

//==============================================================================
TEST (Kill, PanicFiresOncePerSwitchOn)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 32);

    // Engage is switched on before each block, so a result of 0 means that this very block killed
    // it.
    const auto engageThenBlock = [&processor]
    {
        processor.set ("engage", 1.0f);
        processBlock (processor, 32);
        return raw (processor, "engage");
    };

    EXPECT_EQ (engageThenBlock(), 1.0f);
    // The kill comes from the change from off to on, not from the level, so the processor has to
    // remember panic's state from one block to the next.
    processor.set ("panic", 1.0f);
    EXPECT_EQ (engageThenBlock(), 0.0f) << "switching panic on kills";
    EXPECT_EQ (engageThenBlock(), 1.0f) << "panic staying on does nothing more";
    processor.set ("panic", 0.0f);
    EXPECT_EQ (engageThenBlock(), 1.0f);
    processor.set ("panic", 1.0f);
    EXPECT_EQ (engageThenBlock(), 0.0f) << "off and on again kills again";

    // Still on across a prepare: the first block after it kills.
    processor.prepareToPlay (48000.0, 32);
    // Preparing forgets the remembered state, so a switch that is still on counts as newly
    // switched on.
    EXPECT_EQ (engageThenBlock(), 0.0f);
}

TEST (Kill, RequestWhileStoppedActsOnNextBlock)
{
    FuzzProcessor processor;
    processor.set ("engage", 1.0f);
    processor.set ("dive", 1.0f);
    processor.killRequest.store (true);

    processor.prepareToPlay (48000.0, 32); // the request survives a prepare
    EXPECT_EQ (raw (processor, "engage"), 1.0f);

    // The kill switches off both engage and dive and uses up the flag, so the engage set below
    // survives the next block.
    processBlock (processor, 32);
    EXPECT_EQ (raw (processor, "engage"), 0.0f);
    EXPECT_EQ (raw (processor, "dive"), 0.0f);
    EXPECT_FALSE (processor.killRequest.load());

    processor.set ("engage", 1.0f);
    processBlock (processor, 32);
    EXPECT_EQ (raw (processor, "engage"), 1.0f) << "a request acts once";
}

TEST (Kill, KilledBlockRunsDry)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processor.set ("engage", 1.0f);
    // This block gets the engine going, so that the kill has running state to clear; without it a
    // dry result would prove little.
    processBlock (processor, 64);

    processor.killRequest.store (true);
    auto buffer = constantBuffer (2, 64, 0.25f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // The kill resets the engine before the snapshot, so the whole block is dry at once.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (1, i), 0.25f);
}
