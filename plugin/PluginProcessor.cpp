#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "StateGuard.h"

#include <cmath>
#include <functional>

namespace
{

// Exactly the same value (a change or not), not a tolerance.
bool same (float a, float b) { return std::equal_to<float>() (a, b); }
constexpr const char* stateType = "GNARLBOX";

// Indices into the ID table.
enum ParamIndex
{
    xIndex = 0,
    yIndex = 1,
    fuzzIndex = 2,
    starveIndex = 3,
    gateIndex = 4,
    howlIndex = 5,
    subIndex = 6,
    motionIndex = 7,
    mixIndex = 8,
    outputIndex = 9,
    engageIndex = 10,
    latchIndex = 11,
    freeIndex = 12,
    invertIndex = 13,
    modeIndex = 14,
    diveIndex = 15,
    panicIndex = 16,
    roamIndex = 17,
    firstAssignmentIndex = 18 // ccX; learn slot s is at 17 + s
};

struct FloatSpec
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};

constexpr FloatSpec floatSpecs[] = {
    { "x", "X / Tear", 0.0f, 1.0f, 0.25f }, { "y", "Y / Instability", 0.0f, 1.0f, 0.25f },
    { "fuzz", "Fuzz", 0.0f, 1.0f, 0.55f },  { "starve", "Starve", 0.0f, 1.0f, 0.3f },
    { "gate", "Gate", 0.0f, 1.0f, 0.2f },   { "howl", "Howl", 0.0f, 1.0f, 0.3f },
    { "sub", "Sub", 0.0f, 1.0f, 0.1f },     { "motion", "Motion", 0.0f, 1.0f, 0.25f },
    { "mix", "Mix", 0.0f, 1.0f, 1.0f },     { "output", "Output dB", -24.0f, 0.0f, -9.0f },
};

struct NamedId
{
    const char* id;
    const char* name;
};

constexpr NamedId boolSpecs[] = {
    { "engage", "Engage / Touch" },
    { "latch", "Latch" },
    { "free", "Free Run" },
    { "invert", "Invert Touch" },
    { "dive", "Dive" },
    { "panic", "Kill" },
    { "roam", "Roam" },
};

constexpr const char* assignmentIds[] = { "ccX", "ccY", "ccTouch", "ccDive", "ccPanic" };

struct PresetRecord
{
    float values[10]; // x .. output, in ID-table order
    int mode;
};

constexpr PresetRecord presets[FuzzProcessor::numPresets] = {
    { { 0.15f, 0.10f, 0.70f, 0.25f, 0.20f, 0.05f, 0.10f, 0.05f, 1.00f, -9.0f }, 0 },  // Thick skin
    { { 0.72f, 0.25f, 0.80f, 0.75f, 0.50f, 0.30f, 0.20f, 0.35f, 1.00f, -12.0f }, 0 }, // Ripped speaker
    { { 0.40f, 0.78f, 0.65f, 0.55f, 0.15f, 0.80f, 0.05f, 0.45f, 0.90f, -12.0f }, 1 }, // Shortwave fever
    { { 0.55f, 0.46f, 0.60f, 0.35f, 0.15f, 0.65f, 0.45f, 0.70f, 0.90f, -10.0f }, 2 }, // Insect parliament
    { { 0.90f, 0.75f, 0.85f, 0.70f, 0.20f, 0.50f, 0.30f, 0.80f, 1.00f, -12.0f }, 3 }, // Power failure
    { { 0.20f, 0.20f, 0.50f, 0.20f, 0.10f, 0.40f, 0.80f, 0.20f, 0.85f, -9.0f }, 2 },  // Subterranean
};

bool isOn (const std::atomic<float>* raw) { return raw->load() > 0.5f; }

// The value of a parameter in its own units, kept where the audio thread reads it at once.
struct LiveValue
{
    std::atomic<float> current { 0.0f };
    std::atomic<float> lastFinite { 0.0f }; // normalised
};

// One of JUCE's parameter classes, unchanged to hosts, that never keeps a value that is not a
// number: one that arrives (a host's NaN, say) is replaced at once by the last finite value, so
// the audio thread and saved states never see it. JUCE's ranges already clamp infinities to
// their ends; only a switch stores what it is given as it is.
template <typename Base, typename Value> class FiniteParameter : public Base, public LiveValue
{
public:
    template <typename... Args> explicit FiniteParameter (Args&&... args) : Base (std::forward<Args> (args)...)
    {
        settle();
    }

private:
    void valueChanged (Value) override { settle(); }

    void settle()
    {
        auto& parameter = static_cast<juce::AudioProcessorParameter&> (*this);
        const auto normalised = parameter.getValue();

        if (! std::isfinite (normalised))
        {
            parameter.setValue (lastFinite.load()); // settles again, with a finite value
            return;
        }

        lastFinite.store (normalised);
        current.store (this->convertFrom0to1 (normalised));
    }
};

// JUCE's integer and choice parameters round a NaN to 0 (a valid MIDI code, the first mode) before
// anyone can see it. The same range, whose rounding lets a NaN through, leaves it to be replaced.
template <typename Base> class FiniteWholeParameter final : public FiniteParameter<Base, int>
{
public:
    using FiniteParameter<Base, int>::FiniteParameter;

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return wholeRange; }

private:
    const juce::NormalisableRange<float> wholeRange = [this]
    {
        const auto& base = this->Base::getNormalisableRange();
        juce::NormalisableRange<float> r {
            base.start,
            base.end,
            [] (float start, float end, float v) { return juce::jlimit (start, end, v * (end - start) + start); },
            [] (float start, float end, float v) { return juce::jlimit (0.0f, 1.0f, (v - start) / (end - start)); },
            [] (float start, float end, float v)
            { return std::isnan (v) ? v : (float) juce::roundToInt (juce::jlimit (start, end, v)); }
        };
        r.interval = 1.0f;
        return r;
    }();
};

using FloatParameter = FiniteParameter<juce::AudioParameterFloat, float>;
using BoolParameter = FiniteParameter<juce::AudioParameterBool, bool>;
using ChoiceParameter = FiniteWholeParameter<juce::AudioParameterChoice>;
using IntParameter = FiniteWholeParameter<juce::AudioParameterInt>;
} // namespace

//==============================================================================
FuzzProcessor::FuzzProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Guitar", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameterTree (*this, nullptr, stateType, layout())
{
    for (int i = 0; i < numParameters; ++i)
    {
        parameterObjects[(size_t) i] = parameterTree.getParameter (id (i));
        auto* live = dynamic_cast<LiveValue*> (parameterObjects[(size_t) i]);
        jassert (live != nullptr);
        rawValues[(size_t) i] = &live->current;
    }

    publisher.startTimer (Publisher::busyMs);
}

FuzzProcessor::~FuzzProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout FuzzProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    const auto addFloat =
        [&result] (const char* parameterId, const char* name, float minimum, float maximum, float defaultValue)
    {
        auto attributes =
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([] (float value, int) { return juce::String (value, 2); })
                .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue(); });
        result.add (std::make_unique<FloatParameter> (juce::ParameterID { parameterId, 1 },
                                                      name,
                                                      juce::NormalisableRange<float> (minimum, maximum),
                                                      defaultValue,
                                                      attributes));
    };

    for (const auto& spec : floatSpecs)
        addFloat (spec.id, spec.name, spec.minimum, spec.maximum, spec.defaultValue);

    for (const auto& spec : boolSpecs)
        result.add (std::make_unique<BoolParameter> (juce::ParameterID { spec.id, 1 }, spec.name, false));

    result.add (std::make_unique<ChoiceParameter> (
        juce::ParameterID { "mode", 1 }, "Creature", juce::StringArray { "Velcro", "Radio", "Swarm", "Blackout" }, 0));

    for (const auto* assignment : assignmentIds)
    {
        const auto padAxis = juce::String (assignment) == "ccX" || juce::String (assignment) == "ccY";
        result.add (std::make_unique<IntParameter> (
            juce::ParameterID { assignment, 1 }, assignment, -1, padAxis ? 127 : 255, -1));
    }

    return result;
}

const char* FuzzProcessor::id (int index)
{
    static constexpr const char* ids[numParameters] = {
        "x",    "y",      "fuzz", "starve", "gate",  "howl", "sub", "motion", "mix",     "output", "engage",  "latch",
        "free", "invert", "mode", "dive",   "panic", "roam", "ccX", "ccY",    "ccTouch", "ccDive", "ccPanic",
    };
    return ids[index];
}

//==============================================================================
const juce::String FuzzProcessor::getName() const { return "Gnarlbox"; }
double FuzzProcessor::getTailLengthSeconds() const { return 3.0; }
bool FuzzProcessor::acceptsMidi() const { return true; }
bool FuzzProcessor::producesMidi() const { return false; }
bool FuzzProcessor::hasEditor() const { return true; }
void FuzzProcessor::releaseResources() {}

juce::AudioProcessorEditor* FuzzProcessor::createEditor() { return new FuzzEditor (*this); }

int FuzzProcessor::getNumPrograms() { return 1; }
int FuzzProcessor::getCurrentProgram() { return 0; }
void FuzzProcessor::setCurrentProgram (int) {}
const juce::String FuzzProcessor::getProgramName (int) { return {}; }
void FuzzProcessor::changeProgramName (int, const juce::String&) {}

bool FuzzProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return input == layouts.getMainOutputChannelSet()
           && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

void FuzzProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
    midiTouchHeld = false;
    midiPanicHeld = false;
    panicParamWasOn = false;
    setLatencySamples (0);
}

//==============================================================================
FuzzEngine::Controls FuzzProcessor::controls() const
{
    const auto value = [this] (int index) { return rawValues[(size_t) index]->load(); };
    const auto on = [this] (int index) { return isOn (rawValues[(size_t) index]); };

    FuzzEngine::Controls c;
    c.x = value (xIndex);
    c.y = value (yIndex);
    c.fuzz = value (fuzzIndex);
    c.starve = value (starveIndex);
    c.gate = value (gateIndex);
    c.howl = value (howlIndex);
    c.sub = value (subIndex);
    c.motion = value (motionIndex);
    c.mix = value (mixIndex);
    c.output = value (outputIndex);
    c.engage = on (engageIndex);
    c.free = on (freeIndex);
    c.dive = on (diveIndex);
    c.roam = on (roamIndex);
    c.mode = (int) value (modeIndex);
    return c;
}

float FuzzProcessor::currentValue (int index) const { return rawValues[(size_t) index]->load(); }

void FuzzProcessor::set (const juce::String& parameterId, float value)
{
    if (! std::isfinite (value))
        return;

    if (auto* parameter = parameterTree.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void FuzzProcessor::write (int index, float value)
{
    // setValueNotifyingHost would call every listener here, under a lock, and some of them post
    // messages (an allocation and a system call). The value takes effect at once; the host and
    // the parameter tree hear of it from publishParameterChanges.
    auto* parameter = parameterObjects[(size_t) index];
    const auto normalised = parameter->convertTo0to1 (value);
    if (same (normalised, parameter->getValue()))
        return;

    parameter->setValue (normalised);
    parameterChanges.push (index, normalised);
}

void FuzzProcessor::writeFromHost (int index, float value)
{
    if (index >= 0 && index < numParameters && std::isfinite (value))
        write (index, value);
}

void FuzzProcessor::executeKill()
{
    write (engageIndex, 0.0f);
    write (diveIndex, 0.0f);
    engine.reset();
}

void FuzzProcessor::Publisher::timerCallback()
{
    if (owner.publishParameterChanges())
    {
        quietTicks = 0;
        if (getTimerInterval() != busyMs)
            startTimer (busyMs);
    }
    else if (getTimerInterval() == busyMs && ++quietTicks >= quietTicksBeforeSlowing)
    {
        startTimer (quietMs);
    }
}

bool FuzzProcessor::publishParameterChanges()
{
    const std::lock_guard<std::mutex> lock (publishing);
    struct Publishing
    {
        std::atomic<std::thread::id>& thread;
        explicit Publishing (std::atomic<std::thread::id>& t) : thread (t)
        {
            thread.store (std::this_thread::get_id());
        }
        ~Publishing() { thread.store (std::thread::id {}); }
    } publishingNow { publishingThread };

    std::array<float, numParameters> announced {};
    std::uint32_t touched = 0;

    const auto overflowed = parameterChanges.pop (
        [&] (int index, float value)
        {
            parameterObjects[(size_t) index]->sendValueChangedMessageToListeners (value);
            announced[(size_t) index] = value;
            touched |= 1u << index;
        });

    // A later write from another thread, or a change that found the queue full: the last word
    // is the parameter's value now.
    for (int index = 0; index < numParameters; ++index)
    {
        const auto bit = 1u << index;
        auto* parameter = parameterObjects[(size_t) index];
        const auto now = parameter->getValue();

        if ((overflowed & bit) != 0 || ((touched & bit) != 0 && ! same (announced[(size_t) index], now)))
            parameter->sendValueChangedMessageToListeners (now);
    }

    return (touched | overflowed) != 0;
}

bool FuzzProcessor::isPublishingOnThisThread() const { return publishingThread.load() == std::this_thread::get_id(); }

//==============================================================================
void FuzzProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    if (resetRequest.exchange (false, std::memory_order_acq_rel))
    {
        executeKill();
        midiTouchHeld = false;
        midiPanicHeld = false;
    }

    if (killRequest.exchange (false, std::memory_order_acq_rel))
        executeKill();

    const auto panicOn = isOn (rawValues[panicIndex]);
    if (panicOn && ! panicParamWasOn)
        executeKill();
    panicParamWasOn = panicOn;

    const auto numChannels = buffer.getNumChannels();
    if (numChannels == 0)
    {
        midiMessages.clear();
        return;
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    const auto stereo = numChannels > 1;

    auto snapshot = controls();

    // Released pad, fade at rest, no MIDI: the buffer passes as it is, without a call per sample.
    if (midiMessages.isEmpty() && engine.processRestingBlock (left, right, buffer.getNumSamples(), snapshot))
        return;

    auto event = midiMessages.cbegin();
    const auto lastEvent = midiMessages.cend();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (; event != lastEvent && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;
            const auto status = metadata.data[0] & 0xf0;
            const auto noteOrController = status == 0x80 || status == 0x90 || status == 0xb0;

            // A note or controller message is three bytes; anything shorter carries no value to
            // read, and bytes past the third are not part of it (nor copied to the heap).
            if (noteOrController && metadata.numBytes >= 3)
                midi (juce::MidiMessage (metadata.data, 3, (double) metadata.samplePosition));

            snapshot = controls();
        }

        if (stereo)
        {
            const auto out = engine.process ({ left[i], right[i] }, snapshot);
            left[i] = out[0];
            right[i] = out[1];
        }
        else
            left[i] = engine.processMono (left[i], snapshot);
    }

    midiMessages.clear();
}

//==============================================================================
void FuzzProcessor::midi (const juce::MidiMessage& message)
{
    // A data byte with its top bit set is not a value ("B0 BC 7F" is no controller 188): such a
    // message means nothing.
    const auto* bytes = message.getRawData();
    if (message.getRawDataSize() < 3 || ((bytes[1] | bytes[2]) & 0x80) != 0)
        return;

    int code = 0;
    int value = 0;
    bool pressed = false;

    if (message.isController())
    {
        code = message.getControllerNumber();
        value = message.getControllerValue();
        pressed = value > 0;
    }
    else if (message.isNoteOnOrOff())
    {
        code = 128 + message.getNoteNumber();
        pressed = message.isNoteOn();
        value = pressed ? 127 : 0;
    }
    else
    {
        return;
    }

    lastMidiCode.store (code, std::memory_order_release);
    lastMidiValue.store (value, std::memory_order_release);

    const auto assignment = [this] (int slot)
    { return (int) rawValues[(size_t) (firstAssignmentIndex + slot - 1)]->load(); };
    const auto invertOn = [this] { return isOn (rawValues[invertIndex]); };

    const auto slot = learnTarget.load (std::memory_order_acquire);
    if (slot >= 1 && slot <= numLearnSlots)
    {
        auto conflict = false;
        for (int other = 1; other <= numLearnSlots; ++other)
            if (other != slot && assignment (other) == code)
                conflict = true;

        const auto noteOnPadAxis = slot <= 2 && code >= 128;

        if (! conflict && ! noteOnPadAxis)
        {
            write (firstAssignmentIndex + slot - 1, (float) code);
            learnTarget.store (0, std::memory_order_release);

            if (slot == 3)
            {
                midiTouchHeld = pressed != invertOn();
                return;
            }
            if (slot == 4)
                return;
            if (slot == 5)
            {
                midiPanicHeld = pressed;
                return;
            }
        }
    }

    if (assignment (1) == code)
        write (xIndex, (float) value / 127.0f);

    if (assignment (2) == code)
        write (yIndex, (float) value / 127.0f);

    if (assignment (3) == code)
    {
        const auto touched = pressed != invertOn();
        if (! isOn (rawValues[latchIndex]))
            write (engageIndex, touched ? 1.0f : 0.0f);
        else if (touched && ! midiTouchHeld)
            write (engageIndex, isOn (rawValues[engageIndex]) ? 0.0f : 1.0f);
        midiTouchHeld = touched;
    }

    if (assignment (4) == code)
        write (diveIndex, pressed ? 1.0f : 0.0f);

    if (assignment (5) == code)
    {
        if (pressed && ! midiPanicHeld)
            executeKill();
        midiPanicHeld = pressed;
    }
}

void FuzzProcessor::armLearn (int slot)
{
    learnTarget.store (learnTarget.load (std::memory_order_acquire) == slot ? 0 : slot, std::memory_order_release);
}

void FuzzProcessor::clearMidiAssignments()
{
    learnTarget.store (0, std::memory_order_release);
    for (const auto* assignment : assignmentIds)
        set (assignment, -1.0f);
}

//==============================================================================
void FuzzProcessor::preset (int index)
{
    const auto& record = presets[juce::jlimit (0, numPresets - 1, index)];

    for (int i = 0; i < 10; ++i)
    {
        auto* parameter = parameterObjects[(size_t) i];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (record.values[i]));
        parameter->endChangeGesture();
    }

    auto* mode = parameterObjects[modeIndex];
    mode->setValueNotifyingHost (mode->convertTo0to1 ((float) record.mode));
}

//==============================================================================
bool FuzzProcessor::isMomentary (const juce::String& parameterId)
{
    return parameterId == "engage" || parameterId == "dive" || parameterId == "panic";
}

void FuzzProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterTree.copyState();

    // The tree hears of the audio thread's writes only when they are published: save the values
    // the audio thread sees.
    for (auto child : state)
    {
        const auto parameterId = child.getProperty ("id").toString();

        if (isMomentary (parameterId))
            child.setProperty ("value", false, nullptr);
        else
            for (int i = 0; i < numParameters; ++i)
                if (parameterId == id (i))
                    child.setProperty ("value", currentValue (i), nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void FuzzProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // JUCE's XML reader misbehaves on some crafted text (over-reads, endless loops) and takes
    // a truncated root as an empty one; parse only what our own writer could have produced.
    if (! StateGuard::looksLikeOwnState (data, sizeInBytes, stateType))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (stateType))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    for (auto child : tree)
    {
        if (! std::isfinite ((double) child.getProperty ("value")))
            return;

        if (isMomentary (child.getProperty ("id").toString()))
            child.setProperty ("value", false, nullptr);
    }

    // The tree sets only the parameters whose values differ from what it last heard: let it
    // hear of the audio thread's writes first.
    publishParameterChanges();
    parameterTree.replaceState (tree);
    resetRequest.store (true, std::memory_order_release);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new FuzzProcessor(); }
