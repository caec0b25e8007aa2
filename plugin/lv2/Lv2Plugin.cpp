#include "Lv2Plugin.h"

#include "ExactCompare.h"
#include "Lv2JuceRuntime.h"
#include "StateGuard.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
// The one state property: the processor's state block, as the other formats save it.
constexpr const char* stateUri = "https://gritkiln.org/plugins/gnarlbox#state";

// A note or controller message in a MidiBuffer: position, size and three bytes. Far more
// events than a block carries; past it, the block is processed in parts.
constexpr int midiEventBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16) + 3);
constexpr int midiCapacityEvents = 4096;

bool isNoteOrController (const std::uint8_t* bytes, std::uint32_t size)
{
    const auto status = bytes[0] & 0xf0;
    return size >= 3 && (status == 0x80 || status == 0x90 || status == 0xb0);
}

const LV2_URID_Map* findMap (const LV2_Feature* const* features)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*feature)->data);
    return nullptr;
}

// 0, which no URI maps to, without the host's map.
LV2_URID mapped (const LV2_URID_Map* map, const char* uri) { return map != nullptr ? map->map (map->handle, uri) : 0; }

// The ports a factory preset sets: x .. output and the mode.
bool isPresetPort (size_t port)
{
    return parameterTable[port].kind == ParameterKind::continuous || parameterTable[port].kind == ParameterKind::choice;
}
} // namespace

Lv2Plugin* Lv2Plugin::create (int channels, double sampleRate, const LV2_Feature* const* features)
{
    if ((channels != 1 && channels != 2) || ! (sampleRate > 0.0) || sampleRate > 1.0e7)
        return nullptr;

    Lv2JuceRuntime::acquire();
    try
    {
        return new Lv2Plugin (channels, sampleRate, findMap (features));
    }
    catch (...)
    {
        Lv2JuceRuntime::release();
        return nullptr;
    }
}

Lv2Plugin::Lv2Plugin (int channels, double sampleRate, const LV2_URID_Map* map) :
    numChannels (channels), midiEventType (mapped (map, LV2_MIDI__MidiEvent)), stateProperty (mapped (map, stateUri)),
    chunkType (mapped (map, LV2_ATOM__Chunk))
{
    Lv2JuceRuntime::call (
        [this, sampleRate]
        {
            processor = std::make_unique<FuzzProcessor>();
            const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            processor->setBusesLayout (layout);
            processor->setRateAndBufferSizeDetails (sampleRate, 4096); // the size is only a hint
            processor->prepareToPlay (sampleRate, 4096);
        });

    midi.ensureSize ((size_t) (midiEventBytes * midiCapacityEvents));
}

Lv2Plugin::~Lv2Plugin()
{
    Lv2JuceRuntime::call ([this] { processor.reset(); });
}

void Lv2Plugin::connect (std::uint32_t port, void* data)
{
    if (port < Lv2Ports::midiIn)
        controlPorts[port] = static_cast<const float*> (data);
    else if (port == Lv2Ports::midiIn)
        midiPort = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port < Lv2Ports::firstAudioOut (numChannels))
        audioIn[port - Lv2Ports::firstAudioIn] = static_cast<const float*> (data);
    else if (port < Lv2Ports::count (numChannels))
        audioOut[port - Lv2Ports::firstAudioOut (numChannels)] = static_cast<float*> (data);
}

void Lv2Plugin::activate() { processor->prepareToPlay (processor->getSampleRate(), 4096); }

void Lv2Plugin::applyHostWrites()
{
    const auto adopt = adoptPorts.exchange (false, std::memory_order_acq_rel);
    const auto preset = presetPorts.exchange (false, std::memory_order_acq_rel);

    for (size_t port = 0; port < Lv2Ports::numControls; ++port)
    {
        if (controlPorts[port] == nullptr)
            continue;

        const auto value = *controlPorts[port];
        const auto written = ! seenPorts || ! exactlyEqual (value, lastSeen[port]);
        if (! adopt && (written || (preset && isPresetPort (port))))
            processor->writeFromHost (parameterTable[port].tableIndex, value);
        lastSeen[port] = value;
    }
    seenPorts = true;
}

void Lv2Plugin::processSpan (std::uint32_t start, std::uint32_t end)
{
    float* channels[2] = { audioOut[0] + start, numChannels > 1 ? audioOut[1] + start : nullptr };
    block.setDataToReferTo (channels, numChannels, (int) (end - start));
    processor->processBlock (block, midi);
    midi.clear();
}

void Lv2Plugin::run (std::uint32_t numSamples)
{
    applyHostWrites();

    for (int c = 0; c < numChannels; ++c)
        if (audioIn[(size_t) c] == nullptr || audioOut[(size_t) c] == nullptr)
            return;

    // In place: the outputs take the inputs first. A host may hand the same buffer for an input
    // and an output, even crosswise.
    if (numChannels > 1 && audioOut[0] == audioIn[1] && audioOut[1] == audioIn[0])
        std::swap_ranges (audioOut[0], audioOut[0] + numSamples, audioOut[1]);
    else if (numChannels > 1 && audioOut[0] == audioIn[1])
    {
        std::memmove (audioOut[1], audioIn[1], numSamples * sizeof (float));
        std::memmove (audioOut[0], audioIn[0], numSamples * sizeof (float));
    }
    else
        for (int c = 0; c < numChannels; ++c)
            if (audioOut[(size_t) c] != audioIn[(size_t) c])
                std::memmove (audioOut[(size_t) c], audioIn[(size_t) c], numSamples * sizeof (float));

    std::uint32_t spanStart = 0;
    int eventsInSpan = 0;

    // Without the host's map no event can be told apart, and no such host sends any.
    if (midiPort != nullptr && midiEventType != 0)
    {
        LV2_ATOM_SEQUENCE_FOREACH (midiPort, event)
        {
            if (event->body.type != midiEventType)
                continue;

            const auto* bytes = reinterpret_cast<const std::uint8_t*> (LV2_ATOM_BODY_CONST (&event->body));
            if (! isNoteOrController (bytes, event->body.size))
                continue;

            // Events at or past the block's end are dropped, as the processor drops them.
            const auto frame = (std::uint32_t) std::max<std::int64_t> (event->time.frames, spanStart);
            if (event->time.frames >= (std::int64_t) numSamples)
                break;

            if (eventsInSpan == midiCapacityEvents)
            {
                processSpan (spanStart, frame);
                spanStart = frame;
                eventsInSpan = 0;
            }

            midi.addEvent (bytes, 3, (int) (frame - spanStart));
            ++eventsInSpan;
        }
    }

    processSpan (spanStart, numSamples);
}

LV2_State_Status Lv2Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (stateProperty == 0)
        return LV2_STATE_ERR_NO_FEATURE;

    juce::MemoryBlock data;
    Lv2JuceRuntime::call ([this, &data] { processor->getStateInformation (data); });

    if (data.isEmpty())
        return LV2_STATE_ERR_UNKNOWN;
    return store (
        handle, stateProperty, data.getData(), data.getSize(), chunkType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (stateProperty == 0)
        return LV2_STATE_ERR_NO_FEATURE;

    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const auto* data = retrieve (handle, stateProperty, &size, &type, &flags);

    // A preset of port values only (the bundle's own): the host sets the ports next. The preset's
    // ports then apply even where the host sets the value a port already had.
    if (data == nullptr)
    {
        presetPorts.store (true, std::memory_order_release);
        return LV2_STATE_ERR_NO_PROPERTY;
    }
    if (type != chunkType || size > (std::size_t) INT_MAX)
        return LV2_STATE_ERR_BAD_TYPE;
    if (! StateGuard::looksLikeOwnState (data, (int) size, "GNARLBOX"))
        return LV2_STATE_ERR_UNKNOWN;

    Lv2JuceRuntime::call ([this, data, size] { processor->setStateInformation (data, (int) size); });

    // The host's port values are what it last wrote, older than the state: they must not undo it.
    adoptPorts.store (true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}
