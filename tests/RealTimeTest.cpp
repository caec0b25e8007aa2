// The audio thread under load: what processBlock does on it (allocations, write() calls, lock
// waits, listener calls) with the editor open, a host attached, dense MIDI, host automation,
// presets, learn and kills from the message thread and state restores from a third thread.

#include "PluginProcessor.h"
#include "RealTimeProbe.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace testhelpers;

namespace
{
thread_local bool insideProcessBlock = false;

// The host's side of the plug-in, as JUCE's wrappers attach it: a processor listener and a
// listener on every parameter, the processor told that someone listens (unless it is not to be).
// Like a host it keeps what it hears under a lock of its own.
class HostListener : private juce::AudioProcessorListener, private juce::AudioProcessorParameter::Listener
{
public:
    struct Change
    {
        int index;
        float value;
    };

    explicit HostListener (FuzzProcessor& p, bool saysSo = true) : processor (p), said (saysSo)
    {
        processor.addListener (this);
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
        if (said)
            processor.setListenedTo (true);
    }

    ~HostListener() override
    {
        if (said)
            processor.setListenedTo (false);
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
        processor.removeListener (this);
    }

    // What the processor listener heard, in order.
    std::vector<Change> changes() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return heard;
    }

    std::vector<float> valuesOf (const char* parameterId) const
    {
        std::vector<float> values;
        for (const auto& change : changes())
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[change.index]))
                if (p->getParameterID() == parameterId)
                    values.push_back (change.value);
        return values;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        heard.clear();
    }

    std::atomic<int> callsInsideProcessBlock { 0 };

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        note();
        const std::lock_guard<std::mutex> lock (mutex);
        heard.push_back ({ index, value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { note(); }
    void parameterValueChanged (int, float) override { note(); }
    void parameterGestureChanged (int, bool) override { note(); }

    void note()
    {
        if (insideProcessBlock)
            ++callsInsideProcessBlock;
    }

    FuzzProcessor& processor;
    const bool said;
    mutable std::mutex mutex;
    std::vector<Change> heard;
};

struct Totals
{
    std::size_t blocks = 0, blocksWithAllocation = 0;
    ScopedRealTimeProbe::Counts counts;
    float peak = 0.0f;
    std::size_t processedSamples = 0; // those the engine changed
    bool finite = true;

    void add (const ScopedRealTimeProbe::Counts& c)
    {
        ++blocks;
        blocksWithAllocation += c.allocations > 0 ? 1 : 0;
        counts.allocations += c.allocations;
        counts.writes += c.writes;
        counts.locks += c.locks;
        counts.contendedLocks += c.contendedLocks;
        counts.longestWaitNanoseconds = std::max (counts.longestWaitNanoseconds, c.longestWaitNanoseconds);
    }
};

// Runs the message loop until the condition holds, for two seconds at most; whether it held.
bool dispatchUntil (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (! condition() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return condition();
}

// Whether this process has a thread of that name now.
bool hasThread (const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string threadName;
        if (std::getline (comm, threadName) && threadName == name)
            return true;
    }
    return false;
}

// MIDI sources the load assigns: X, Y, TOUCH and KILL on controllers, DIVE on a note.
constexpr int ccX = 1, ccY = 2, ccTouch = 3, ccKill = 4, diveNote = 62, unassignedCc = 20;

void assignSources (FuzzProcessor& processor)
{
    processor.set ("ccX", (float) ccX);
    processor.set ("ccY", (float) ccY);
    processor.set ("ccTouch", (float) ccTouch);
    processor.set ("ccDive", 128.0f + (float) diveNote);
    processor.set ("ccPanic", (float) ccKill);
}

// An event on every spacing-th sample (every sample by default), cycling through every kind the
// processor sees.
void fillDenseMidi (juce::MidiBuffer& midi, int numSamples, int block, int spacing = 1)
{
    midi.clear();
    for (int k = 0, i = 0; i < numSamples; ++k, i += spacing)
    {
        const auto v = (k * 7 + block * 13) % 128;
        switch ((k + block) % 10)
        {
            case 0:
                midi.addEvent (juce::MidiMessage::controllerEvent (1, ccX, v), i);
                break;
            case 1:
                midi.addEvent (juce::MidiMessage::controllerEvent (2, ccY, v), i);
                break;
            case 2:
                midi.addEvent (juce::MidiMessage::controllerEvent (3, ccTouch, (k / 10) % 2 * 127), i);
                break;
            case 3:
                midi.addEvent (juce::MidiMessage::noteOn (1, diveNote, 0.8f), i);
                break;
            case 4:
                midi.addEvent (juce::MidiMessage::noteOff (1, diveNote), i);
                break;
            case 5:
                midi.addEvent (juce::MidiMessage::controllerEvent (1, ccKill, (k / 10) % 3 == 0 ? 127 : 0), i);
                break;
            case 6:
                midi.addEvent (juce::MidiMessage::controllerEvent (1, unassignedCc, v), i);
                break;
            case 7:
                midi.addEvent (juce::MidiMessage::pitchWheel (1, v * 64), i);
                break;
            case 8:
            {
                const juce::uint8 malformed[] = { 0xb0, 0xbc, 0x7f };
                midi.addEvent (malformed, 3, i);
                break;
            }
            default:
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + v % 12, 0.5f), i);
                break;
        }
    }
}

// A host's automation written from the audio thread before the block, as JUCE's LV2 and VST3
// wrappers write it: every mode and every flag combination in turn, and the continuous controls.
void automate (FuzzProcessor& processor, int block)
{
    const auto writeAsHost = [&processor] (const char* parameterId, float value)
    {
        auto* parameter = processor.parameterTree.getParameter (parameterId);
        const auto normalised = parameter->convertTo0to1 (value);
        if (! std::equal_to<float>() (normalised, parameter->getValue()))
            parameter->setValueNotifyingHost (normalised);
    };

    writeAsHost ("mode", (float) (block % 4));
    const char* flags[] = { "free", "roam", "latch", "invert" };
    for (int f = 0; f < 4; ++f)
        writeAsHost (flags[f], (float) ((block / 4 >> f) & 1));
    writeAsHost ("fuzz", (float) (block % 10) / 10.0f);
    writeAsHost ("howl", (float) ((block + 3) % 10) / 10.0f);
    writeAsHost ("output", -24.0f + (float) (block % 25));
}

struct Segment
{
    double sampleRate;
    int channels, blockSize, blocks;
    int midiSpacing = 1; // samples from one event to the next: runs of them share their controls
};

// Runs the whole load and returns what the probe saw inside processBlock.
Totals runLoad (const std::vector<Segment>& segments, bool withEditor)
{
    FuzzProcessor processor;
    assignSources (processor);
    HostListener host (processor);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (withEditor)
        editor.reset (processor.createEditorIfNeeded());

    const auto saved = stateOf (processor);
    std::atomic<bool> audioDone { false };
    Totals totals;

    std::thread audio (
        [&]
        {
            int block = 0;
            for (const auto& segment : segments)
            {
                processor.setRateAndBufferSizeDetails (segment.sampleRate, segment.blockSize);
                processor.prepareToPlay (segment.sampleRate, segment.blockSize);
                juce::AudioBuffer<float> buffer (segment.channels, segment.blockSize);
                juce::MidiBuffer midi;
                midi.ensureSize ((size_t) segment.blockSize * 16);

                for (int b = 0; b < segment.blocks; ++b, ++block)
                {
                    const auto input = [&] (int i)
                    { return 0.5f * std::sin (0.01f * (float) (i + b * segment.blockSize)); };
                    for (int c = 0; c < segment.channels; ++c)
                        for (int i = 0; i < segment.blockSize; ++i)
                            buffer.setSample (c, i, input (i));
                    fillDenseMidi (midi, segment.blockSize, block, segment.midiSpacing);
                    automate (processor, block);

                    ScopedRealTimeProbe::Counts counts;
                    insideProcessBlock = true;
                    {
                        ScopedRealTimeProbe probe;
                        processor.processBlock (buffer, midi);
                        counts = probe.counts();
                    }
                    insideProcessBlock = false;
                    totals.add (counts);

                    for (int c = 0; c < segment.channels; ++c)
                        for (int i = 0; i < segment.blockSize; ++i)
                        {
                            const auto s = buffer.getSample (c, i);
                            totals.finite = totals.finite && std::isfinite (s);
                            totals.peak = std::max (totals.peak, std::abs (s));
                            totals.processedSamples += std::equal_to<float>() (s, input (i)) ? 0u : 1u;
                        }
                }
            }
            audioDone = true;
        });

    std::thread restorer (
        [&]
        {
            while (! audioDone)
            {
                processor.setStateInformation (saved.getData(), (int) saved.getSize());
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    // The message thread: the editor's clock, the publications and the user's actions.
    for (int step = 0; ! audioDone; ++step)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        switch (step % 6)
        {
            case 0:
                processor.preset (step % FuzzProcessor::numPresets);
                break;
            case 1:
                processor.armLearn (1 + step % FuzzProcessor::numLearnSlots);
                break;
            case 2:
                processor.killRequest.store (true);
                break;
            case 3:
                processor.set ("x", (float) (step % 100) / 100.0f);
                break;
            case 4:
                processor.clearMidiAssignments();
                break;
            default:
                assignSources (processor);
                break;
        }
        if (step % 20 == 0)
            stateOf (processor);
    }

    audio.join();
    restorer.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);

    EXPECT_EQ (host.callsInsideProcessBlock.load(), 0) << "a listener was called from processBlock";
    EXPECT_FALSE (host.changes().empty()) << "the host heard nothing";

    if (editor != nullptr)
        processor.editorBeingDeleted (editor.get());
    return totals;
}

void report (const char* name, const Totals& t)
{
    std::cout << "[ probe    ] " << name << ": " << t.blocks << " blocks, " << t.counts.allocations
              << " allocations (in " << t.blocksWithAllocation << " blocks), " << t.counts.writes << " write() calls, "
              << t.counts.locks << " mutex locks, " << t.counts.contendedLocks << " contended, longest wait "
              << (double) t.counts.longestWaitNanoseconds / 1000.0 << " us, peak " << t.peak << ", "
              << t.processedSamples << " samples processed\n";
}
} // namespace

//==============================================================================
TEST (RealTime, ProbeSeesAllocationsWritesAndLockWaits)
{
    // Guards the tests below against a probe that counts nothing.
    std::mutex held;
    std::atomic<bool> locked { false }, aboutToLock { false };
    std::thread holder (
        [&]
        {
            const std::lock_guard<std::mutex> lock (held);
            locked = true;
            while (! aboutToLock)
                std::this_thread::yield();
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        });
    while (! locked)
        std::this_thread::yield();

    ScopedRealTimeProbe::Counts counts;
    {
        ScopedRealTimeProbe probe;
        auto* p = new int (3);
        std::vector<float> v (100);
        juce::HeapBlock<char> block (64);
        delete p;
        juce::File ("/dev/null").appendText ("x");
        aboutToLock = true;
        held.lock();
        held.unlock();
        counts = probe.counts();
    }
    holder.join();

    EXPECT_GE (counts.allocations, 3u);
    EXPECT_GE (counts.writes, 1u);
    EXPECT_GE (counts.locks, 1u);
    EXPECT_EQ (counts.contendedLocks, 1u);
    EXPECT_GT (counts.longestWaitNanoseconds, 1000000);
}

TEST (RealTime, AudioThreadStaysClearUnderLoad)
{
    // Every mode and flag combination (host automation), rates from 44.1 to 192 kHz, mono and
    // stereo, blocks of 32 to 4096 samples, an event on every sample; and mono with events 19 and 37
    // samples apart, whose engaged runs go two samples at a time.
    const std::vector<Segment> segments = {
        { 44100.0, 2, 64, 64 },  { 48000.0, 1, 256, 64 },     { 96000.0, 2, 1024, 32 },    { 192000.0, 1, 4096, 8 },
        { 48000.0, 2, 32, 128 }, { 48000.0, 1, 512, 64, 37 }, { 44100.0, 1, 128, 96, 19 },
    };

    for (const bool withEditor : { false, true })
    {
        const auto totals = runLoad (segments, withEditor);
        report (withEditor ? "editor open" : "no editor", totals);

        EXPECT_EQ (totals.counts.allocations, 0u);
        EXPECT_EQ (totals.counts.writes, 0u);
        EXPECT_EQ (totals.counts.locks, 0u);
        EXPECT_EQ (totals.counts.contendedLocks, 0u);
        EXPECT_TRUE (totals.finite);
        EXPECT_LE (totals.peak, 1.0f);
        EXPECT_GT (totals.processedSamples, 10000u) << "the engine hardly ran";
    }
}

//==============================================================================
// MIDI and kills take effect at once on the audio thread, in the parameters and the tree's raw
// values; the host hears of every change when the processor publishes them, on another thread.
TEST (RealTime, EveryMidiChangeReachesHostAndTreeInOrder)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    assignSources (processor);
    HostListener host (processor);
    host.clear();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccTouch, 127), 5);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccTouch, 0), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccTouch, 127), 20);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccX, 10), 30);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccX, 64), 31);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccX, 127), 32);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccKill, 127), 40);
    auto buffer = constantBuffer (2, 64, 0.2f);
    processor.processBlock (buffer, midi);

    // Before publication: the processor, the parameter objects and the tree's raw values have
    // the values at once, and a save holds them; only the host has not heard yet.
    EXPECT_EQ (raw (processor, "x"), 1.0f);
    EXPECT_EQ (raw (processor, "engage"), 0.0f);
    EXPECT_EQ (processor.parameterTree.getParameter ("x")->getValue(), 1.0f);
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("x")->load(), 1.0f);
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("engage")->load(), 0.0f);
    EXPECT_TRUE (host.changes().empty());
    EXPECT_TRUE (stateText (processor).contains ("id=\"x\" value=\"1.0\""));

    EXPECT_TRUE (processor.publishParameterChanges());
    EXPECT_FALSE (processor.publishParameterChanges()); // nothing new

    EXPECT_EQ (host.valuesOf ("engage"), (std::vector<float> { 1.0f, 0.0f, 1.0f, 0.0f }));
    EXPECT_EQ (host.valuesOf ("x"), (std::vector<float> { 10.0f / 127.0f, 64.0f / 127.0f, 1.0f }));
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("x")->load(), 1.0f);
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("engage")->load(), 0.0f);

    // Someone listens: the processor publishes by itself too, and again after a quiet second.
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccY, 0), 0);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (dispatchUntil ([&] { return host.valuesOf ("y").size() == 1; }));
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("y")->load(), 0.0f);
    EXPECT_EQ (host.valuesOf ("y"), std::vector<float> { 0.0f });

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccY, 127), 0);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (dispatchUntil ([&] { return host.valuesOf ("y").size() == 2; }));
    EXPECT_EQ (host.valuesOf ("y"), (std::vector<float> { 0.0f, 1.0f }));
}

// An open editor's window blanks can publish instead of the processor's bell, at its pace.
TEST (RealTime, AnEditorsBlanksCanDriveThePublishingAtItsPace)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    assignSources (processor);
    HostListener host (processor);
    host.clear();
    processor.drivePublishing (true);

    const auto moveY = [&processor] (int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, ccY, value), 0);
        auto buffer = constantBuffer (2, 64, 0.2f);
        processor.processBlock (buffer, midi);
    };

    moveY (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (host.valuesOf ("y").empty()) << "the bell published while driven";
    processor.publishOnBlank();
    EXPECT_EQ (host.valuesOf ("y"), std::vector<float> { 0.0f });

    // A blank sooner than the 10 ms pace after a publication publishes nothing; a later one does.
    moveY (127);
    processor.publishOnBlank();
    EXPECT_EQ (host.valuesOf ("y").size(), 1u);
    juce::Thread::sleep (12);
    processor.publishOnBlank();
    EXPECT_EQ (host.valuesOf ("y"), (std::vector<float> { 0.0f, 1.0f }));

    // Driven no more: the bell publishes again.
    processor.drivePublishing (false);
    moveY (0);
    EXPECT_TRUE (dispatchUntil ([&] { return host.valuesOf ("y").size() == 3; }));
    EXPECT_EQ (host.valuesOf ("y"), (std::vector<float> { 0.0f, 1.0f, 0.0f }));
}

//==============================================================================
// What runs for the audio thread's changes: nothing while nobody listens, one publication for a
// change while someone does, never more publications than blocks with changes nor more than one
// per pace, and never one of JUCE's timers.
namespace
{
void moveY (FuzzProcessor& processor, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccY, value), 0);
    auto buffer = constantBuffer (2, 64, 0.2f);
    processor.processBlock (buffer, midi);
}

int tableIndexOf (const char* parameterId)
{
    for (int i = 0; i < FuzzProcessor::numParameters; ++i)
        if (juce::String (FuzzProcessor::id (i)) == parameterId)
            return i;
    return -1;
}
} // namespace

// JUCE's timer thread, once any timer has started, wakes ten times a second until the process
// ends: a processor with no editor, heard or not, must start none. A process of its own shows it.
TEST (PublishingDeathTest, AProcessorWithoutAnEditorStartsNoJuceTimer)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            for (const bool listened : { false, true })
            {
                FuzzProcessor processor;
                processor.setListenedTo (listened);
                processor.prepareToPlay (48000.0, 64);
                assignSources (processor);
                processor.armLearn (2);
                moveY (processor, 5); // learned, then moved
                moveY (processor, 90);
                processor.set ("fuzz", 0.7f);
                processor.preset (2);
                const auto saved = stateOf (processor);
                processor.setStateInformation (saved.getData(), (int) saved.getSize());
                juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
            }
            std::_Exit (hasThread ("JUCE Timer") ? 1 : 0); // no exit handlers: no leak report
        },
        testing::ExitedWithCode (0),
        "");
}

TEST (Publishing, WhileNobodyListensNothingIsPublishedAndNothingWakesUp)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    assignSources (processor);
    HostListener host (processor, false);
    host.clear();
    ASSERT_FALSE (processor.isListenedTo());

    moveY (processor, 0);
    processor.writeFromHost (tableIndexOf ("fuzz"), 0.9f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (host.changes().empty());
    EXPECT_EQ (processor.publications(), 0);
    EXPECT_FALSE (hasThread ("Gnarlbox bell"));
    EXPECT_EQ (raw (processor, "y"), 0.0f) << "in effect all the same";
    EXPECT_EQ (raw (processor, "fuzz"), 0.9f);

    // Someone listens from now on: what waited is published, in one publication.
    processor.setListenedTo (true);
    EXPECT_TRUE (hasThread ("Gnarlbox bell"));
    EXPECT_TRUE (dispatchUntil ([&] { return host.changes().size() >= 2; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (host.valuesOf ("y"), std::vector<float> { 0.0f });
    EXPECT_EQ (host.valuesOf ("fuzz"), std::vector<float> { 0.9f });
    EXPECT_EQ (processor.publications(), 1);

    processor.setListenedTo (false);
    EXPECT_FALSE (hasThread ("Gnarlbox bell")) << "the bell's thread outlived the last listened processor";
}

TEST (Publishing, AChangeIsPublishedOnceAndABlockWithoutChangesPublishesNothing)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    assignSources (processor);
    HostListener host (processor);
    host.clear();

    for (int change = 1; change <= 3; ++change)
    {
        moveY (processor, change * 10);
        EXPECT_TRUE (dispatchUntil ([&] { return (int) host.changes().size() == change; }));
        processBlock (processor, 64); // no change
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ ((int) host.changes().size(), change);
        EXPECT_EQ (processor.publications(), change);
    }
    EXPECT_EQ (host.valuesOf ("y"), (std::vector<float> { 10.0f / 127.0f, 20.0f / 127.0f, 30.0f / 127.0f }));
}

TEST (Publishing, UnderAutomationNoMorePublicationsThanBlocksNorThanThePaceAllows)
{
    struct Case
    {
        int blockMs, blocks;
    };
    // A host faster than the pace and one slower, each writing a port every block.
    for (const auto& c : { Case { 1, 400 }, Case { 25, 16 } })
    {
        FuzzProcessor processor;
        processor.prepareToPlay (48000.0, 64);
        HostListener host (processor);
        host.clear();

        const auto fuzz = tableIndexOf ("fuzz");
        std::atomic<bool> done { false };
        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::thread audio (
            [&]
            {
                for (int b = 0; b < c.blocks; ++b)
                {
                    processor.writeFromHost (fuzz, (float) (b % 100) / 100.0f + 0.001f);
                    processBlock (processor, 64);
                    std::this_thread::sleep_for (std::chrono::milliseconds (c.blockMs));
                }
                done = true;
            });
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        audio.join();

        const auto last = (float) ((c.blocks - 1) % 100) / 100.0f + 0.001f;
        EXPECT_TRUE (
            dispatchUntil ([&] { return ! host.valuesOf ("fuzz").empty() && host.valuesOf ("fuzz").back() == last; }))
            << c.blockMs << " ms blocks: the last write was not published";
        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
        const auto publications = processor.publications();
        EXPECT_GE (publications, 1);
        EXPECT_LE (publications, c.blocks) << c.blockMs << " ms blocks";
        EXPECT_LE (publications, (int) (elapsedMs / FuzzProcessor::publishPaceMs) + 2) << c.blockMs << " ms blocks";
        std::cout << "[ publish  ] " << c.blocks << " blocks " << c.blockMs << " ms apart: " << publications
                  << " publications in " << juce::roundToInt (elapsedMs) << " ms\n";
    }
}

TEST (RealTime, ChangesBeyondTheQueueCoalesceToTheLatestValue)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 4096);
    assignSources (processor);
    HostListener host (processor);
    host.clear();

    // 12288 changes of x, more than the queue holds; the last one leaves x at 5/127.
    juce::MidiBuffer midi;
    for (int block = 0; block < 3; ++block)
    {
        midi.clear();
        for (int i = 0; i < 4096; ++i)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, ccX, (block * 4096 + i) % 2 == 0 ? 120 : 5), i);
        auto buffer = constantBuffer (1, 4096, 0.0f);
        processor.processBlock (buffer, midi);
    }

    processor.publishParameterChanges();
    const auto heard = host.valuesOf ("x");
    ASSERT_GT (heard.size(), 4000u);
    EXPECT_LT (heard.size(), 12288u);
    EXPECT_EQ (heard.back(), 5.0f / 127.0f);
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("x")->load(), 5.0f / 127.0f);
}

TEST (RealTime, RestoreAfterUnpublishedWritesSetsEveryValue)
{
    // The tree sets only what differs from the value now: a restore to the saved value, after MIDI
    // moved the parameter away from it and before any publication, must not be lost.
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    assignSources (processor);
    const auto saved = stateOf (processor); // x at 0.25

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, ccX, 127), 0);
    auto buffer = constantBuffer (2, 64, 0.0f);
    processor.processBlock (buffer, midi);
    ASSERT_EQ (raw (processor, "x"), 1.0f);

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (raw (processor, "x"), 0.25f);
    EXPECT_EQ (processor.parameterTree.getParameter ("x")->getValue(), 0.25f);
}

TEST (RealTime, ChangeQueueKeepsOrderAndFlagsOverflow)
{
    ParameterChangeQueue<4, 23> queue;
    for (int i = 0; i < 6; ++i)
        queue.push (i % 3 == 0 ? 22 : i, (float) i);

    std::vector<std::pair<int, float>> popped;
    const auto overflowed = queue.pop ([&] (int index, float value) { popped.push_back ({ index, value }); });
    EXPECT_EQ (popped, (std::vector<std::pair<int, float>> { { 22, 0.0f }, { 1, 1.0f }, { 2, 2.0f }, { 22, 3.0f } }));
    EXPECT_EQ (overflowed, (1u << 4) | (1u << 5));

    // Wrapping around: room again, and the bits were taken.
    queue.push (7, 7.0f);
    popped.clear();
    EXPECT_EQ (queue.pop ([&] (int index, float value) { popped.push_back ({ index, value }); }), 0u);
    EXPECT_EQ (popped, (std::vector<std::pair<int, float>> { { 7, 7.0f } }));
}
