#include "PluginProcessor.h"

#include "ExactCompare.h"
#include "StateGuard.h"
#include "gui/FuzzEditor.h"

#include <cmath>

namespace
{
constexpr const char* stateType = "GNARLBOX";

// Compares two C strings at compile time, stopping at the first difference or at the end of a. The
// final test also catches a prefix: "x" against "xy" stops with '\0' facing 'y' and gives false.
constexpr bool sameText (const char* a, const char* b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b)
        ;
    return *a == *b;
}

// A parameter's index in the ID table, found at compile time.
constexpr int tableIndexOf (const char* parameterId)
{
    for (const auto& p : parameterTable)
        if (sameText (p.id, parameterId))
            return p.tableIndex;
    // Marks an ID that is not in the table. The constants below index arrays directly, so each ID
    // they name must have a row in parameterTable.
    return -1;
}

// Resolved at compile time, so the audio thread indexes arrays and never looks a parameter up by
// string.
constexpr int xIndex = tableIndexOf ("x");
constexpr int yIndex = tableIndexOf ("y");
constexpr int engageIndex = tableIndexOf ("engage");
constexpr int latchIndex = tableIndexOf ("latch");
constexpr int invertIndex = tableIndexOf ("invert");
constexpr int modeIndex = tableIndexOf ("mode");
constexpr int diveIndex = tableIndexOf ("dive");
constexpr int panicIndex = tableIndexOf ("panic");

// The ID-table index of learn slot 1..5's assignment.
constexpr std::array<int, FuzzProcessor::numLearnSlots> assignmentIndices = []
{
    std::array<int, FuzzProcessor::numLearnSlots> result {};
    // Slot n sits at element n - 1, hence the subtraction wherever midi looks up an assignment.
    for (size_t slot = 0; slot < result.size(); ++slot)
        result[slot] = tableIndexOf (assignmentIds[slot]);
    return result;
}();

// The IDs by ID-table index.
constexpr std::array<const char*, numParameters> idTable = []
{
    // Filled by tableIndex and not by row position, so rows may stand in any order. The indices
    // must cover 0 to numParameters - 1 without a gap: an element no row claims stays null, and id
    // would return it.
    std::array<const char*, numParameters> result {};
    for (const auto& p : parameterTable)
        result[(size_t) p.tableIndex] = p.id;
    return result;
}();

bool isOn (const std::atomic<float>* raw) { return ::isOn (raw->load()); }
} // namespace

//==============================================================================
FuzzProcessor::FuzzProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Guitar", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameterTree (*this, stateType)
{
    for (int i = 0; i < numParameters; ++i)
    {
        parameterObjects[(size_t) i] = parameterTree.getParameter (id (i));
        rawValues[(size_t) i] = parameterTree.getRawParameterValue (id (i));
    }

    // JUCE's plug-in wrappers set the type before making the processor; their hosts listen to
    // every parameter. The app's wrapper does not listen, and the LV2 is not made by JUCE.
    listened = wrapperType != wrapperType_Undefined && wrapperType != wrapperType_Standalone;
    armBell();
}

FuzzProcessor::~FuzzProcessor() = default;

// The index is not checked: it must lie in 0 to numParameters - 1.
const char* FuzzProcessor::id (int index) { return idTable[(size_t) index]; }

//==============================================================================
const juce::String FuzzProcessor::getName() const { return "Gnarlbox"; }
double FuzzProcessor::getTailLengthSeconds() const { return 3.0; }
bool FuzzProcessor::acceptsMidi() const { return true; }
bool FuzzProcessor::producesMidi() const { return false; }
bool FuzzProcessor::hasEditor() const { return true; }
void FuzzProcessor::releaseResources() {}

juce::AudioProcessorEditor* FuzzProcessor::createEditor() { return new FuzzEditor (*this); }

// The host sees one nameless program; factory presets are loaded through preset instead.
int FuzzProcessor::getNumPrograms() { return 1; }
int FuzzProcessor::getCurrentProgram() { return 0; }
void FuzzProcessor::setCurrentProgram (int) {}
const juce::String FuzzProcessor::getProgramName (int) { return {}; }
void FuzzProcessor::changeProgramName (int, const juce::String&) {}

// Input and output must match, mono or stereo. processBlock relies on this when it renders in
// place over the input channels.
bool FuzzProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return input == layouts.getMainOutputChannelSet()
           && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

// Forgets what was held before playback. With panicParamWasOn cleared, a panic parameter that is
// already on counts as a fresh press and kills in the first block.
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
    // Copies the raw values into the engine's fields through the pointers to members in the table;
    // a row with none of the three pointers is skipped. The values are loaded one by one, so a
    // write from another thread may land between two of them.
    FuzzEngine::Controls c;
    for (const auto& p : parameterTable)
    {
        const auto value = rawValues[(size_t) p.tableIndex]->load();
        if (p.field.real != nullptr)
            c.*p.field.real = value;
        else if (p.field.flag != nullptr)
            c.*p.field.flag = isOn (value);
        else if (p.field.whole != nullptr)
            c.*p.field.whole = (int) value;
    }
    return c;
}

// Reads the raw value, so an audio-thread write shows here before it is published.
float FuzzProcessor::currentValue (int index) const { return rawValues[(size_t) index]->load(); }

// Takes the value in the parameter's own units, not 0 to 1, and ignores an unknown ID. Listeners
// are called before it returns, so it is not for the audio thread.
void FuzzProcessor::set (const juce::String& parameterId, float value)
{
    if (! std::isfinite (value))
        return;

    if (auto* parameter = parameterTree.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void FuzzProcessor::setFromAudioThread (int index, float value)
{
    // setValueNotifyingHost would call every listener here, under a lock, and some of them post
    // messages (an allocation and a system call). The value takes effect at once, in the
    // parameter and in its raw value (setValue keeps both, plain stores); the host hears of it
    // from publishParameterChanges.
    auto* parameter = parameterObjects[(size_t) index];
    const auto normalised = parameter->convertTo0to1 (value);
    if (exactlyEqual (normalised, parameter->getValue()))
        return;

    parameter->setValue (normalised);
    parameterChanges.push (index, normalised);
    if (! unpublished.exchange (true))
        bell.ring();
}

void FuzzProcessor::writeFromHost (int index, float value)
{
    // setFromAudioThread indexes without a check, so the index is tested here. The value is in the
    // parameter's own units.
    if (index >= 0 && index < numParameters && std::isfinite (value))
        setFromAudioThread (index, value);
}

// Audio thread only, since it resets the engine between samples. Engage and dive fall even with
// latch on, so the next controls snapshot does not start the effect again.
void FuzzProcessor::executeKill()
{
    setFromAudioThread (engageIndex, 0.0f);
    setFromAudioThread (diveIndex, 0.0f);
    engine.reset();
}

void FuzzProcessor::armBell()
{
    bell.arm (listened && ! driven);
    // What changed while the bell rested.
    if (listened && ! driven && unpublished.load())
        bell.ring();
}

void FuzzProcessor::setListenedTo (bool listenedNow)
{
    listened = listenedNow;
    armBell();
}

void FuzzProcessor::drivePublishing (bool drivenNow)
{
    driven = drivenNow;
    armBell();
}

void FuzzProcessor::publishOnBlank()
{
    if (! driven || ! listened || ! unpublished.load())
        return;
    // Blanks come a millisecond early or late.
    if (juce::Time::getMillisecondCounterHiRes() - lastPublishMs < (double) publishPaceMs - 1.0)
        return;
    publishNow();
}

void FuzzProcessor::publishNow()
{
    lastPublishMs = juce::Time::getMillisecondCounterHiRes();
    ++publicationCount;
    publishParameterChanges();
}

bool FuzzProcessor::publishParameterChanges()
{
    const std::lock_guard<std::mutex> lock (publishing);
    // Before the queue is read: a change after this rings again.
    unpublished.store (false);

    // Which thread is publishing, for listeners that must tell its notifications apart.
    struct Publishing
    {
        std::atomic<std::thread::id>& thread;
        const std::thread::id previous;
        explicit Publishing (std::atomic<std::thread::id>& t) :
            thread (t), previous (t.exchange (std::this_thread::get_id()))
        {
        }
        ~Publishing() { thread.store (previous); }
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

        if ((overflowed & bit) != 0 || ((touched & bit) != 0 && ! exactlyEqual (announced[(size_t) index], now)))
            parameter->sendValueChangedMessageToListeners (now);
    }

    return (touched | overflowed) != 0;
}

bool FuzzProcessor::isPublishingOnThisThread() const { return publishingThread.load() == std::this_thread::get_id(); }

//==============================================================================
void FuzzProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // The exchange consumes the request, so it acts once. A reset also forgets held MIDI controls,
    // so the next panic press counts as new. Both requests are handled before the snapshot below,
    // which therefore reads engage and dive as off.
    if (resetRequest.exchange (false, std::memory_order_acq_rel))
    {
        executeKill();
        midiTouchHeld = false;
        midiPanicHeld = false;
    }

    if (killRequest.exchange (false, std::memory_order_acq_rel))
        executeKill();

    // Kills on the rise only: a panic parameter left on for a hundred blocks kills once.
    const auto panicOn = isOn (rawValues[panicIndex]);
    if (panicOn && ! panicParamWasOn)
        executeKill();
    panicParamWasOn = panicOn;

    const auto numChannels = buffer.getNumChannels();
    // The kills above have still been carried out; only audio and MIDI are dropped.
    if (numChannels == 0)
    {
        midiMessages.clear();
        return;
    }

    auto* left = buffer.getWritePointer (0);
    // In mono, right points at the left channel, so the resting check gets two valid pointers.
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    const auto stereo = numChannels > 1;

    auto snapshot = controls();

    // Released pad, fade at rest, no MIDI: the buffer passes as it is, without a call per sample.
    if (midiMessages.isEmpty() && engine.processRestingBlock (left, right, buffer.getNumSamples(), snapshot))
        return;

    auto event = midiMessages.cbegin();
    const auto lastEvent = midiMessages.cend();

    const auto numSamples = buffer.getNumSamples();

    // The samples from one event to the next share their controls.
    for (int i = 0; i < numSamples;)
    {
        // Applies the events due at or before sample i, then renders up to the next one. In a
        // 512-sample block with an event at 100, samples 0 to 99 use the old controls and 100 to
        // 511 the new. What remains lies beyond i, so each pass advances.
        for (; event != lastEvent && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;
            // Masks off the channel, so 0x93 counts as 0x90: all sixteen MIDI channels are heard.
            const auto status = metadata.data[0] & 0xf0;
            const auto noteOrController = status == 0x80 || status == 0x90 || status == 0xb0;

            // A note or controller message is three bytes; anything shorter carries no value to
            // read, and bytes past the third are not part of it (nor copied to the heap).
            if (noteOrController && metadata.numBytes >= 3)
                midi (juce::MidiMessage (metadata.data, 3, (double) metadata.samplePosition));

            // The message may have changed parameters or killed the effect, so the old snapshot is
            // stale.
            snapshot = controls();
        }

        const auto end = event == lastEvent ? numSamples : std::min ((*event).samplePosition, numSamples);

        if (stereo)
        {
            for (; i < end; ++i)
            {
                const auto out = engine.process ({ left[i], right[i] }, snapshot);
                left[i] = out[0];
                right[i] = out[1];
            }
        }
        else
        {
            engine.processMonoBlock (left + i, end - i, snapshot);
            // The block call has rendered end - i samples, so i moves on by hand.
            i = end;
        }
    }

    // The plug-in produces no MIDI, so the incoming events are not left for the host to pass on.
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

    // Controllers and notes share one number space: controller 60 is code 60, note 60 is code 188.
    // Codes thus run from 0 to 255 and never equal the -1 of an empty slot.
    int code = 0;
    int value = 0;
    bool pressed = false;

    if (message.isController())
    {
        code = message.getControllerNumber();
        value = message.getControllerValue();
        // Any value above zero counts as pressed, so a continuous pedal presses from 1 upwards.
        pressed = value > 0;
    }
    else if (message.isNoteOnOrOff())
    {
        code = 128 + message.getNoteNumber();
        // JUCE reports a note-on with velocity 0 as a release. Otherwise velocity is ignored: a
        // note is worth 127 or 0.
        pressed = message.isNoteOn();
        value = pressed ? 127 : 0;
    }
    else
    {
        return;
    }

    // Recorded before learning and assignment, so a control that is assigned to nothing still
    // registers.
    lastMidiCode.store (code, std::memory_order_release);
    lastMidiValue.store (value, std::memory_order_release);

    // Reads the live raw value at each call, so an assignment learned from this very message
    // already counts further down.
    const auto assignment = [this] (int slot)
    { return (int) rawValues[(size_t) assignmentIndices[(size_t) slot - 1]]->load(); };
    const auto invertOn = [this] { return isOn (rawValues[invertIndex]); };

    const auto slot = learnTarget.load (std::memory_order_acquire);
    if (slot >= 1 && slot <= numLearnSlots)
    {
        // A code that another slot uses is refused. Learning then stays armed and the message goes
        // on to do its usual job.
        auto conflict = false;
        for (int other = 1; other <= numLearnSlots; ++other)
            if (other != slot && assignment (other) == code)
                conflict = true;

        // Slots 1 and 2 are the pad's axes; a note would only throw them from one end to the
        // other.
        const auto noteOnPadAxis = slot <= 2 && code >= 128;

        if (! conflict && ! noteOnPadAxis)
        {
            setFromAudioThread (assignmentIndices[(size_t) slot - 1], (float) code);
            // Disarmed after one success. Slots 1 and 2 then fall through, so the learned
            // controller moves its axis at once, while the other slots return without acting.
            learnTarget.store (0, std::memory_order_release);

            if (slot == 3)
            {
                // The learning press does not engage, but it is remembered as held, so with latch
                // on further values from the same press do not toggle the effect.
                midiTouchHeld = pressed != invertOn();
                return;
            }
            if (slot == 4)
                return;
            if (slot == 5)
            {
                // Marked as held so that learning a panic control does not kill until it is
                // released and pressed again.
                midiPanicHeld = pressed;
                return;
            }
        }
    }

    // Separate tests, not an else chain: learning refuses a shared code, but assignments can also
    // be written as ordinary parameters, and then one message serves several slots. Value 64 gives
    // about 0.504, 127 gives 1.
    if (assignment (1) == code)
        setFromAudioThread (xIndex, (float) value / 127.0f);

    if (assignment (2) == code)
        setFromAudioThread (yIndex, (float) value / 127.0f);

    if (assignment (3) == code)
    {
        // Invert swaps press and release: with it on, letting go counts as the touch.
        const auto touched = pressed != invertOn();
        // Without latch, engage follows the touch. With latch, only the start of a touch toggles
        // it, so a pedal sending 40 and then 90 toggles once.
        if (! isOn (rawValues[latchIndex]))
            setFromAudioThread (engageIndex, touched ? 1.0f : 0.0f);
        else if (touched && ! midiTouchHeld)
            setFromAudioThread (engageIndex, isOn (rawValues[engageIndex]) ? 0.0f : 1.0f);
        // Kept up to date without latch too, so turning latch on during a touch does not toggle at
        // the next value.
        midiTouchHeld = touched;
    }

    // Dive follows the control directly; latch and invert do not apply.
    if (assignment (4) == code)
        setFromAudioThread (diveIndex, pressed ? 1.0f : 0.0f);

    if (assignment (5) == code)
    {
        // A pedal sweeping through 20, 80 and 127 kills once; it must return to 0 before it can
        // kill again.
        if (pressed && ! midiPanicHeld)
            executeKill();
        midiPanicHeld = pressed;
    }
}

void FuzzProcessor::armLearn (int slot)
{
    // Arming the slot that is already armed disarms it, and arming another replaces it. Zero means
    // that nothing is being learned.
    learnTarget.store (learnTarget.load (std::memory_order_acquire) == slot ? 0 : slot, std::memory_order_release);
}

void FuzzProcessor::clearMidiAssignments()
{
    // Disarmed first, so that the next message does not fill a slot again while they are being
    // emptied.
    learnTarget.store (0, std::memory_order_release);
    for (const auto* assignment : assignmentIds)
        set (assignment, -1.0f);
}

//==============================================================================
void FuzzProcessor::preset (int index)
{
    // An index out of range is clamped: -4 loads the first preset.
    const auto& record = factoryPresets[(size_t) juce::jlimit (0, numPresets - 1, index)];

    // Element i of the record belongs to ID-table index i, in the parameter's own units, so
    // reordering the table means reordering the presets.
    for (int i = 0; i < (int) record.values.size(); ++i)
    {
        auto* parameter = parameterObjects[(size_t) i];
        // The gesture tells the host that a user-style edit begins and ends, which automation
        // recording relies on.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (record.values[(size_t) i]));
        parameter->endChangeGesture();
    }

    // The mode is kept apart from the other values, as an index into the mode names.
    auto* mode = parameterObjects[modeIndex];
    mode->setValueNotifyingHost (mode->convertTo0to1 ((float) record.mode));
}

//==============================================================================
bool FuzzProcessor::isMomentary (const juce::String& parameterId)
{
    // An ID that is not in the table counts as not momentary.
    const auto* p = findParameter (parameterId.toStdString());
    return p != nullptr && p->momentary;
}

void FuzzProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A deep copy, so the edits below do not touch the live tree.
    auto state = parameterTree.copyState();

    // The tree hears of the audio thread's writes only when they are published: save the values
    // the audio thread sees.
    for (auto child : state)
    {
        const auto parameterId = child.getProperty ("id").toString();

        // Saved as off whatever its present value, so a project saved in mid-press does not reopen
        // with the control held.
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

// The host's call returns nothing; restoreState tells its caller whether the block was accepted.
void FuzzProcessor::setStateInformation (const void* data, int sizeInBytes) { restoreState (data, sizeInBytes); }

bool FuzzProcessor::restoreState (const void* data, int sizeInBytes)
{
    // JUCE's XML reader misbehaves on some crafted text (over-reads, endless loops) and takes
    // a truncated root as an empty one; parse only what our own writer could have produced.
    if (! StateGuard::looksLikeOwnState (data, sizeInBytes, stateType))
        return false;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (stateType))
        return false;

    // A separate tree: until the loop has passed every child, nothing live has changed, and a
    // refused block leaves the sound as it was.
    auto tree = juce::ValueTree::fromXml (*xml);

    // All or nothing: one value that is not a plain finite number ("abc", "0x10", "inf") would
    // otherwise load as 0 or worse, so it refuses the whole block. A missing value is allowed.
    for (auto child : tree)
    {
        const auto& value = child.getProperty ("value");
        if (child.hasProperty ("value")
            && (! StateGuard::isPlainNumber (value.toString().toStdString()) || ! std::isfinite ((double) value)))
            return false;

        // Forced off on loading too, whatever the block holds, but only after its value has passed
        // the check above.
        if (isMomentary (child.getProperty ("id").toString()))
            child.setProperty ("value", false, nullptr);
    }

    // The host hears of the audio thread's writes before the restored values, not after them.
    publishParameterChanges();
    parameterTree.replaceState (tree);
    // Requested after the new values are in: set earlier, a block could take the flag first and
    // the engine would run on into the new state without being reset. The reset also drops engage
    // and dive.
    resetRequest.store (true, std::memory_order_release);
    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new FuzzProcessor(); }
