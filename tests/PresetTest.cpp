/*
 * Loads the factory presets through FuzzProcessor::preset() and compares the resulting parameter
 * values with a table kept here. A listener counts gestures and value changes as a host would see
 * them, and a last test checks that a preset leaves switches, MIDI assignments and the learn
 * target as they were. Expected values and IDs are matched by position, so the two lists must
 * change together.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <map>

using namespace testhelpers;

namespace
{
const char* const presetIds[] = { "x", "y", "fuzz", "starve", "gate", "howl", "sub", "motion", "mix", "output" };

struct PresetValues
{
    // values[i] belongs to presetIds[i]. The mode stands apart because it is compared exactly and
    // changes without a gesture.
    float values[10];
    int mode;
};

// The factory presets as a player sees them in the menu, "Thick skin" to "Subterranean".
const PresetValues expectedPresets[] = {
    { { 0.15f, 0.10f, 0.70f, 0.25f, 0.20f, 0.05f, 0.10f, 0.05f, 1.00f, -9.0f }, 0 },
    { { 0.72f, 0.25f, 0.80f, 0.75f, 0.50f, 0.30f, 0.20f, 0.35f, 1.00f, -12.0f }, 0 },
    { { 0.40f, 0.78f, 0.65f, 0.55f, 0.15f, 0.80f, 0.05f, 0.45f, 0.90f, -12.0f }, 1 },
    { { 0.55f, 0.46f, 0.60f, 0.35f, 0.15f, 0.65f, 0.45f, 0.70f, 0.90f, -10.0f }, 2 },
    { { 0.90f, 0.75f, 0.85f, 0.70f, 0.20f, 0.50f, 0.30f, 0.80f, 1.00f, -12.0f }, 3 },
    { { 0.20f, 0.20f, 0.50f, 0.20f, 0.10f, 0.40f, 0.80f, 0.20f, 0.85f, -9.0f }, 2 },
};

void expectPreset (FuzzProcessor& processor, int index)
{
    const auto& p = expectedPresets[index];
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR (raw (processor, presetIds[i]), p.values[i], 1.0e-6f) << "preset " << index << ", " << presetIds[i];
    EXPECT_EQ (raw (processor, "mode"), (float) p.mode) << "preset " << index;
}

// Records gestures and value changes per parameter, as a host's automation would.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (FuzzProcessor& p) : processor (p)
    {
        // Registration happens once the processor is built, so only later changes count. The log
        // must go before the processor does, which declaring it second ensures.
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }
    ~GestureLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    void parameterValueChanged (int index, float) override { ++changes[index]; }
    void parameterGestureChanged (int index, bool starting) override { (starting ? begins : ends)[index]++; }

    FuzzProcessor& processor;
    std::map<int, int> begins, ends, changes;
};

// Listener callbacks identify a parameter by its host index, so IDs are translated before the
// counts are looked up.
int hostIndex (FuzzProcessor& processor, const char* parameterId)
{
    return processor.parameterTree.getParameter (parameterId)->getParameterIndex();
}
} // namespace

TEST (Presets, EachRecordAndTheClampedIndices)
{
    FuzzProcessor processor;
    for (int index = 0; index < FuzzProcessor::numPresets; ++index)
    {
        processor.preset (index);
        expectPreset (processor, index);
    }

    // The six presets have indices 0 to 5, so -3 lands on 0 and 9 on 5.
    processor.preset (-3);
    expectPreset (processor, 0);
    processor.preset (9);
    expectPreset (processor, 5);
}

TEST (Presets, OneGesturePerContinuousControlNoneForMode)
{
    FuzzProcessor processor;
    GestureLog log (processor);
    processor.preset (4); // Power failure: every value differs from the defaults

    for (const auto* parameterId : presetIds)
    {
        const auto index = hostIndex (processor, parameterId);
        EXPECT_EQ (log.begins[index], 1) << parameterId;
        EXPECT_EQ (log.ends[index], 1) << parameterId;
        EXPECT_EQ (log.changes[index], 1) << parameterId;
    }

    const auto mode = hostIndex (processor, "mode");
    EXPECT_EQ (log.begins[mode], 0);
    EXPECT_EQ (log.ends[mode], 0);
    EXPECT_EQ (log.changes[mode], 1);

    // The ten controls above account for ten begins; a gesture on any other parameter would push
    // this sum past 10.
    int totalBegins = 0;
    for (const auto& [index, count] : log.begins)
        totalBegins += count;
    EXPECT_EQ (totalBegins, 10);
}

TEST (Presets, LeaveSwitchesAndAssignmentsAlone)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 32);
    // Each value differs from the parameter's default, so a preset that reset one of them would be
    // noticed.
    const std::pair<const char*, float> untouched[] = {
        { "engage", 1 }, { "latch", 1 }, { "free", 1 },      { "invert", 1 },  { "roam", 1 },
        { "ccX", 74 },   { "ccY", 75 },  { "ccTouch", 188 }, { "ccDive", 21 }, { "ccPanic", 22 },
    };
    for (const auto& [parameterId, value] : untouched)
        processor.set (parameterId, value);
    processor.learnTarget.store (2);

    processor.preset (4);
    // A block runs so that changes put off until the audio callback would also show.
    processBlock (processor, 32);

    for (const auto& [parameterId, value] : untouched)
        EXPECT_EQ (raw (processor, parameterId), value) << parameterId;
    EXPECT_EQ (processor.learnTarget.load(), 2);
    // Preset 4 has x at 0.90 and y at 0.75, which proves that the load did happen.
    EXPECT_FLOAT_EQ (raw (processor, "x"), 0.90f);
    EXPECT_FLOAT_EQ (raw (processor, "y"), 0.75f);
}
