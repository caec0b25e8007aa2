#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// An editor of the app's size that draws one colour and runs no timer.
class FloorEditor : public juce::AudioProcessorEditor
{
public:
    explicit FloorEditor (juce::AudioProcessor& processor) : AudioProcessorEditor (processor)
    {
        setOpaque (true);
        setSize (1040, 810);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff16121a)); }
};
