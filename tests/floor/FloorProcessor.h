/*
 * Declares a processor with no signal processing, parameters or saved state, which leaves a host
 * running little beyond the plug-in wrapper and the editor.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Passes its stereo input through untouched; the editor is FloorEditor.
class FloorProcessor : public juce::AudioProcessor
{
public:
    FloorProcessor();

    const juce::String getName() const override { return "GnarlboxFloor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // JUCE hands over input and output in one shared buffer, so leaving it alone is what makes the
    // output equal the input.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    // At least 1, because some hosts cope badly with a count of 0.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
