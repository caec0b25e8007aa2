// Cost of one full repaint of the editor, as its 25 Hz refresh asks for it.
#include "BinaryData.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void paintEditor (benchmark::State& state, bool unleashed)
{
    juce::ScopedJuceInitialiser_GUI juce;
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    FuzzEditor editor (processor);

    if (unleashed)
    {
        // A live trace and glow: engaged, some signal through.
        processor.set ("engage", 1.0f);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int n = 0; n < 100; ++n)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.4f * std::sin (0.0144f * (float) (n * 256 + i)));
            processor.processBlock (buffer, midi);
        }
    }

    juce::Image frame (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        editor.paintEntireComponent (g, true);
    }
    state.counters["frames"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

void BM_EditorPaintCaged (benchmark::State& state) { paintEditor (state, false); }
void BM_EditorPaintUnleashed (benchmark::State& state) { paintEditor (state, true); }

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

BENCHMARK (BM_EditorPaintCaged)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorPaintUnleashed)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LogoResampledFromSource)->Unit (benchmark::kMillisecond);
