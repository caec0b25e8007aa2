// The editor's painting. The full paint of the window from scratch is the reference: it is
// what each 25 Hz tick cost when every tick repainted everything. The per-tick benchmarks run
// one refresh in a window that repaints what it is asked to (as JUCE's Linux window does)
// and report their cost as a ratio to a full paint measured in the same run ("vs_full_paint").
#include "BinaryData.h"
#include "HeadlessWindow.h"
#include "PluginProcessor.h"
#include "SyntheticMouse.h"
#include "gui/FuzzEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <functional>

namespace
{
// The thread's own CPU time: what the message thread spends, whatever else the machine runs.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

constexpr double sampleRate = 48000.0;
constexpr int tickSamples = 1920; // 40 ms of audio between two ticks

class Rig
{
public:
    Rig()
    {
        processor.prepareToPlay (sampleRate, tickSamples);
        window.flush();
    }

    // What the audio thread plays between ticks: a sustained A2.
    void play()
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < tickSamples; ++i)
                buffer.setSample (c,
                                  i,
                                  0.4f
                                      * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * (double) sample++
                                                          / sampleRate));
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    void tick()
    {
        editor.timerCallback();
        window.flush();
    }

    double fullPaintSeconds()
    {
        juce::Image frame (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        constexpr int paints = 40;
        const auto start = threadSeconds();
        for (int i = 0; i < paints; ++i)
        {
            juce::Graphics g (frame);
            editor.paintFromScratch (g);
        }
        return (threadSeconds() - start) / paints;
    }

    FuzzPad& pad()
    {
        for (auto* child : editor.getChildren())
            if (auto* p = dynamic_cast<FuzzPad*> (child))
                return *p;
        std::abort();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    FuzzProcessor processor;
    FuzzEditor editor { processor };
    HeadlessWindow window { editor };
    juce::AudioBuffer<float> buffer { 2, tickSamples };
    long sample = 0;
};

// Times the tick alone; between ticks, betweenTicks runs untimed (audio, input).
void measureTicks (benchmark::State& state, Rig& rig, const std::function<void (int)>& betweenTicks)
{
    const auto fullPaint = rig.fullPaintSeconds();
    double ticking = 0;
    int n = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        betweenTicks (n++);
        state.ResumeTiming();
        const auto start = threadSeconds();
        rig.tick();
        ticking += threadSeconds() - start;
    }
    state.counters["full_paint_ms"] = fullPaint * 1000.0;
    state.counters["tick_ms"] = ticking / (double) n * 1000.0;
    state.counters["vs_full_paint"] = ticking / (double) n / fullPaint;
}

void BM_EditorFullPaint (benchmark::State& state)
{
    Rig rig;
    rig.processor.set ("engage", 1.0f);
    for (int i = 0; i < 25; ++i)
        rig.play();
    rig.tick();

    juce::Image frame (juce::Image::ARGB, rig.editor.getWidth(), rig.editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        rig.editor.paintFromScratch (g);
    }
}

void BM_EditorTickCagedIdle (benchmark::State& state)
{
    Rig rig;
    rig.tick();
    measureTicks (state, rig, [] (int) {});
}

void BM_EditorTickEngagedTraceMoving (benchmark::State& state)
{
    Rig rig;
    auto& pad = rig.pad();
    pad.mouseDown (mouseAt (pad, { 400.0f, 150.0f }));
    for (int i = 0; i < 25; ++i)
        rig.play();
    rig.tick();
    measureTicks (state, rig, [&rig] (int) { rig.play(); });
    pad.mouseUp (mouseAt (pad, { 400.0f, 150.0f }));
}

void BM_EditorTickKnobTurning (benchmark::State& state)
{
    Rig rig;
    rig.tick();
    // Host automation sweeping FUZZ up and down, a step per tick.
    measureTicks (
        state, rig, [&rig] (int n) { rig.processor.set ("fuzz", 0.5f + 0.45f * std::sin (0.05f * (float) n)); });
}

void BM_EditorTickPadDragged (benchmark::State& state)
{
    Rig rig;
    auto& pad = rig.pad();
    pad.mouseDown (mouseAt (pad, { 310.0f, 191.0f }));
    for (int i = 0; i < 25; ++i)
        rig.play();
    rig.tick();
    // A circle round the pad's centre, a step per tick, with the audio that plays meanwhile.
    measureTicks (state,
                  rig,
                  [&rig, &pad] (int n)
                  {
                      const auto a = 0.1f * (float) n;
                      pad.mouseDrag (mouseAt (pad, { 310.0f + 200.0f * std::cos (a), 191.0f + 120.0f * std::sin (a) }));
                      rig.play();
                  });
    pad.mouseUp (mouseAt (pad, { 310.0f, 191.0f }));
}

// The logo resampled from its 1254-px source into the window's two boxes, as a frame did it
// before the editor kept scaled copies: the header's 95 px and the pad's 374 px at 36 %.
void BM_LogoResampledFromSource (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::gnarlboxLogo_png, BinaryData::gnarlboxLogo_pngSize);
    juce::Image frame (juce::Image::ARGB, 1040, 810, true);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        g.drawImage (logo, { 18.0f, 0.0f, 95.0f, 99.0f }, juce::RectanglePlacement::centred);
        g.setOrigin (12, 158);
        g.setOpacity (0.36f);
        g.drawImage (logo, { 66.0f, 4.0f, 488.0f, 374.0f }, juce::RectanglePlacement::centred);
    }
}
} // namespace

BENCHMARK (BM_EditorFullPaint)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorTickCagedIdle)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorTickEngagedTraceMoving)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorTickKnobTurning)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorTickPadDragged)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LogoResampledFromSource)->Unit (benchmark::kMillisecond);
