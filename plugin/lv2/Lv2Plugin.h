#pragma once

#include "Parameters.h"
#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The two plug-ins of the LV2 bundle, stereo and mono: the same ports but for the audio ones.
namespace Lv2Uris
{
inline constexpr const char* stereo = "https://gritkiln.org/plugins/gnarlbox";
inline constexpr const char* mono = "https://gritkiln.org/plugins/gnarlbox#mono";
} // namespace Lv2Uris

// Port indices, the same in both plug-ins: control port i is the parameter at host index i
// (parameterTable[i] in Parameters.h), then the MIDI atom input, then the audio input(s), then the
// audio output(s).
namespace Lv2Ports
{
inline constexpr std::uint32_t numControls = (std::uint32_t) parameterTable.size();
inline constexpr std::uint32_t firstControl = 0;
inline constexpr std::uint32_t midiIn = firstControl + numControls;
inline constexpr std::uint32_t firstAudioIn = midiIn + 1;
constexpr std::uint32_t firstAudioOut (int channels) { return firstAudioIn + (std::uint32_t) channels; }
constexpr std::uint32_t count (int channels) { return firstAudioOut (channels) + (std::uint32_t) channels; }
} // namespace Lv2Ports

// One instance of the LV2 plug-in: the LV2_Handle the host holds points to it. It owns the same
// FuzzProcessor the other formats run, and feeds it the host's ports block by block.
//
// Threads: JUCE's message thread is one thread of the plug-in's own, shared by every instance
// (Lv2JuceRuntime); the processor is built, restored, saved and destroyed there, so nothing JUCE
// runs on a timer races the host's calls. run() is the audio thread.
//
// Host writes: a control port whose value differs from the one the previous run() saw is the
// host writing, applied at the block's start. Values the plug-in changes itself (MIDI learn,
// kills, the editor, a state restore) stay until the host writes that port again.
class Lv2Plugin
{
public:
    // channels: 1 (mono) or 2 (stereo). Runs with whatever features the host gives, none
    // included: without urid:map there is no MIDI and no state (offline hosts such as lv2apply).
    static Lv2Plugin* create (int channels, double sampleRate, const LV2_Feature* const* features);
    ~Lv2Plugin();

    // For an editor in the same process (instance access): the processor this instance runs.
    FuzzProcessor& getProcessor() { return *processor; }
    int getNumChannels() const { return numChannels; }

    void connect (std::uint32_t port, void* data);
    void activate();
    void run (std::uint32_t numSamples);

    // The state interface: the processor's own state block under one property.
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

private:
    Lv2Plugin (int channels, double sampleRate, const LV2_URID_Map* map);

    void applyHostWrites();
    void processSpan (std::uint32_t start, std::uint32_t end);

    std::unique_ptr<FuzzProcessor> processor;
    const int numChannels;
    const LV2_URID midiEventType, stateProperty, chunkType;

    std::array<const float*, Lv2Ports::numControls> controlPorts {};
    std::array<float, Lv2Ports::numControls> lastSeen {};
    bool seenPorts = false;
    // Set by a restore: the next run takes the ports' values as seen instead of applying them,
    // so the host's stale port values do not undo what the state restored.
    std::atomic<bool> adoptPorts { false };
    // Set by a restore without the plug-in's state, the start of a preset of port values.
    std::atomic<bool> presetPorts { false };

    const LV2_Atom_Sequence* midiPort = nullptr;
    std::array<const float*, 2> audioIn {};
    std::array<float*, 2> audioOut {};

    juce::AudioBuffer<float> block; // refers to the host's output buffers, never owns samples
    juce::MidiBuffer midi;          // room reserved up front; run() never grows it
};
