#pragma once

#include "FuzzEngine.h"
#include "ParameterChangeQueue.h"
#include "ParameterTree.h"
#include "Parameters.h"
#include "PublishingBell.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

// The plug-in object: parameters, block processing, MIDI control and learn,
// saved state and presets. The sound itself is FuzzEngine's.
class FuzzProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numParameters = ::numParameters;
    static constexpr int numLearnSlots = (int) assignmentIds.size();
    static constexpr int numPresets = numFactoryPresets;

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
    // setStateInformation with an answer: false when the block failed its checks and nothing changed.
    bool restoreState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The ID at index 0..22 of the ID table (not host order); no range test.
    static const char* id (int index);

    FuzzEngine::Controls controls() const;
    // A parameter's value in its own units as the audio thread sees it, index in ID-table order:
    // what was last written, also before the parameter tree and the host have heard of it.
    float currentValue (int index) const;
    // Sets a parameter in its own units with host notification; unknown IDs and values that are
    // not finite are ignored.
    void set (const juce::String& parameterId, float value);
    // Audio thread: a host's write of a parameter (index in ID-table order) in its own units, for
    // hosts that hand values over at the block's start (LV2 control ports). In effect at once and
    // published like the audio thread's own changes; values that are not finite are ignored.
    void writeFromHost (int index, float value);
    // Audio thread: engage and dive off, engine reset.
    void executeKill();
    // Message thread: apply factory preset 0..5 (clamped).
    void preset (int index);

    // Message thread: arm learn slot 1..5 (X, Y, TOUCH, DIVE, KILL); arming the armed slot disarms.
    void armLearn (int slot);
    // Message thread: stop learning and unassign all five MIDI sources.
    void clearMidiAssignments();

    // Tells the host of the changes the audio thread made, one notification per change; false
    // when there were none. The processor calls it itself when someone listens (below); any
    // thread but the audio thread may.
    bool publishParameterChanges();
    // Whether the calling thread is inside publishParameterChanges: what listeners hear then was
    // changed on the audio thread (MIDI, kills, a host's writes), not by the user in the editor.
    bool isPublishingOnThisThread() const;

    // Message thread. Whether anyone hears of the audio thread's changes through the parameters'
    // and the processor's listeners: from the start in JUCE's plug-in wrappers (the VST3's host
    // does), not in the app or the LV2 (whose host reads its ports; the editor reads the values
    // itself). While nobody listens the changes take effect and are saved, but nothing publishes
    // them and nothing wakes up for them.
    void setListenedTo (bool listened);
    bool isListenedTo() const { return listened; }

    // Message thread. An open editor can drive the publishing from its display's blanks, which
    // wake the message thread anyway: while driven, the bell rests and publishOnBlank publishes
    // what is waiting, no sooner than the pace after the last publication.
    void drivePublishing (bool driven);
    void publishOnBlank();

    // Publications made by the processor itself (bell and blanks), for tests and measurements.
    int publications() const { return publicationCount.load(); }

    // Publications come no closer together than this, however often the values change.
    static constexpr int publishPaceMs = 10;

    FuzzEngine engine;
    ParameterTree parameterTree;
    std::atomic<int> learnTarget { 0 };
    std::atomic<int> lastMidiCode { -1 };
    std::atomic<int> lastMidiValue { 0 };

private:
    void midi (const juce::MidiMessage& message);
    // Audio thread: a parameter write the host hears of later, from publishParameterChanges.
    void setFromAudioThread (int index, float value);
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

    // Message thread: the bell rings while someone listens and no editor drives the publishing.
    void armBell();
    void publishNow();

    // Far more than one publication's changes, even with a controller on every sample; beyond it
    // changes coalesce.
    ParameterChangeQueue<8192, numParameters> parameterChanges;
    std::mutex publishing; // between publishers only: the audio thread never takes it
    std::atomic<std::thread::id> publishingThread {};

    // Set by the audio thread with each change, cleared when publishing starts: the first change
    // after a publication rings the bell, the ones after it wait for the same publication.
    std::atomic<bool> unpublished { false };
    bool listened = false, driven = false;
    double lastPublishMs = 0.0;
    std::atomic<int> publicationCount { 0 };
    PublishingBell bell { publishPaceMs, [this] { publishNow(); } }; // last: disarmed first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzProcessor)
};
