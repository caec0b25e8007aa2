#pragma once

#include "FuzzEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The plug-in object: parameters, block processing, MIDI control and learn,
// saved state and presets. The sound itself is FuzzEngine's.
class FuzzProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numParameters = 23;
    static constexpr int numLearnSlots = 5;
    static constexpr int numPresets = 6;

    FuzzProcessor();
    ~FuzzProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
    // The ID at index 0..22 of the ID table (not host order); no range test.
    static const char* id (int index);

    FuzzEngine::Controls controls() const;
    // Sets a parameter in its own units with host notification; unknown IDs are ignored.
    void set (const juce::String& parameterId, float value);
    // Audio thread: engage and dive off, engine reset.
    void executeKill();
    // Message thread: apply factory preset 0..5 (clamped).
    void preset (int index);

    // Message thread: arm learn slot 1..5 (X, Y, TOUCH, DIVE, KILL); arming the armed slot disarms.
    void armLearn (int slot);
    // Message thread: stop learning and unassign all five MIDI sources.
    void clearMidiAssignments();

    FuzzEngine engine;
    juce::AudioProcessorValueTreeState parameterTree;
    std::atomic<int> learnTarget { 0 };
    std::atomic<int> lastMidiCode { -1 };
    std::atomic<int> lastMidiValue { 0 };

private:
    void midi (const juce::MidiMessage& message);
    static bool isMomentary (const juce::String& parameterId);

    std::array<std::atomic<float>*, numParameters> rawValues {};
    std::array<juce::RangedAudioParameter*, numParameters> parameterObjects {};
    bool midiTouchHeld = false;
    bool midiPanicHeld = false;

public:
    std::atomic<bool> killRequest { false };

private:
    std::atomic<bool> resetRequest { false };
    bool panicParamWasOn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzProcessor)
};
