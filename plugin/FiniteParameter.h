#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <utility>

// A parameter's last finite value, normalised and in its own units (what the audio thread reads),
// kept at every setValue: readers need no listener.
struct LiveValue
{
    std::atomic<float> lastFinite { 0.0f };
    std::atomic<float> raw { 0.0f };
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
        raw.store (static_cast<juce::RangedAudioParameter&> (*this).convertFrom0to1 (normalised));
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
