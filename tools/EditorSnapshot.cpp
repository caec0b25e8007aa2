// Renders the editor without a display into PNGs, one per state:
//   caged.png      fresh processor, nothing pressed
//   unleashed.png  the pad held while a plucked note runs through, trace and glow live
//   learning.png   X and TOUCH learned from MIDI, DIVE listening
//   latched.png    latch and free run on, the pad tapped once, a preset chosen, dive held
// and the unleashed state again with the window 1.5 and 2 times its design size, as a user
// drags it or a HiDPI desktop opens it: unleashed-1.5x.png, unleashed-2x.png.
// Usage: gnarlbox-editor-snapshot [output folder]   (default: the current folder)

#include "PluginProcessor.h"
#include "SyntheticMouse.h"
#include "gui/FuzzEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// A decaying, slightly bright A2 pluck, as a guitar's low A string gives it.
class Pluck
{
public:
    void render (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = (double) sample++ / sampleRate;
            const auto phase = juce::MathConstants<double>::twoPi * 110.0 * t;
            const auto s = (float) (0.5 * std::exp (-2.5 * t) * (std::sin (phase) + 0.3 * std::sin (2.0 * phase)));
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, s);
        }
    }

private:
    long sample = 0;
};

void run (FuzzProcessor& processor, double seconds, juce::MidiBuffer midi = {})
{
    Pluck pluck;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int n = 0; n < (int) (seconds * sampleRate / blockSize); ++n)
    {
        pluck.render (buffer);
        processor.processBlock (buffer, midi);
        midi.clear();
    }
}

void sendMidi (FuzzProcessor& processor, const juce::MidiMessage& message)
{
    juce::MidiBuffer midi;
    midi.addEvent (message, 0);
    run (processor, (double) blockSize / sampleRate, midi);
}

FuzzPad* padOf (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* pad = dynamic_cast<FuzzPad*> (child))
            return pad;
    return nullptr;
}

juce::Component* childWithText (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

bool save (FuzzEditor& editor, const juce::File& file, float scale = 1.0f)
{
    editor.setSize (juce::roundToInt ((float) FuzzEditor::designWidth * scale),
                    juce::roundToInt ((float) FuzzEditor::designHeight * scale));
    editor.timerCallback();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    const auto ok = out.openedOk() && png.writeImageToStream (image, out);
    std::cout << (ok ? "wrote " : "could not write ") << file.getFullPathName() << '\n';
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : ".");
    folder.createDirectory();
    bool ok = true;

    {
        FuzzProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        FuzzEditor editor (processor);
        ok &= save (editor, folder.getChildFile ("caged.png"));
    }

    {
        FuzzProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        FuzzEditor editor (processor);
        auto* pad = padOf (editor);
        pad->mouseDown (mouseAt (*pad, { 420.0f, 150.0f })); // X ~0.69, Y ~0.62
        run (processor, 0.35);
        ok &= save (editor, folder.getChildFile ("unleashed.png"));
        ok &= save (editor, folder.getChildFile ("unleashed-1.5x.png"), 1.5f);
        ok &= save (editor, folder.getChildFile ("unleashed-2x.png"), 2.0f);
        pad->mouseUp (mouseAt (*pad, { 420.0f, 150.0f }));
    }

    {
        FuzzProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        FuzzEditor editor (processor);
        processor.armLearn (1);
        sendMidi (processor, juce::MidiMessage::controllerEvent (1, 74, 64));
        processor.armLearn (3);
        sendMidi (processor, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        sendMidi (processor, juce::MidiMessage::noteOff (1, 60));
        processor.armLearn (4);
        ok &= save (editor, folder.getChildFile ("learning.png"));
    }

    {
        FuzzProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        FuzzEditor editor (processor);
        processor.set ("latch", 1.0f);
        processor.set ("free", 1.0f);
        for (auto* child : editor.getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                box->setSelectedId (4, juce::sendNotificationSync); // "Insect parliament"
        auto* pad = padOf (editor);
        pad->mouseDown (mouseAt (*pad, { 250.0f, 120.0f }));
        pad->mouseUp (mouseAt (*pad, { 250.0f, 120.0f }));
        auto* dive = dynamic_cast<juce::Button*> (childWithText (editor, "HOLD TO DIVE"));
        if (dive != nullptr)
            dive->setState (juce::Button::buttonDown);
        run (processor, 0.35);
        ok &= save (editor, folder.getChildFile ("latched.png"));
        if (dive != nullptr)
            dive->setState (juce::Button::buttonNormal);
    }

    return ok ? 0 : 1;
}
