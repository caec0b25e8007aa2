/*
 * Stacks the visible notice bars above the processor's editor and keeps the sizes of both in step,
 * in two directions. When the editor changes, its listener callback resizes this component to fit;
 * when the window resizes this component, resized() gives the editor the space left, through its
 * constrainer. The editorSetsSize flag tells the two apart, so that one does not undo the other.
 */
#include "WindowContent.h"

namespace
{
const char* const jackCommand = "JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -d dummy -r 48000 -p 256 &";
}

WindowContent::WindowContent (juce::AudioProcessor& processorToShow, const ChromeLook& look) :
    deviceNotice (look,
                  "No audio device could be opened. Without a sound card, start JACK's dummy server: the app "
                  "connects to it by itself.",
                  jackCommand),
    muteNotice (look, "Audio input is muted to avoid feedback loop"), processor (processorToShow),
    editor (processor.hasEditor() ? processor.createEditorIfNeeded()
                                  : new juce::GenericAudioProcessorEditor (processor))
{
    addChildComponent (deviceNotice);
    addChildComponent (muteNotice);
    if (editor != nullptr)
    {
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        fitToEditor();
    }
}

WindowContent::~WindowContent()
{
    if (editor != nullptr)
    {
        editor->removeComponentListener (this);
        // The processor keeps a pointer to its active editor and must drop it before the editor is
        // deleted. The processor therefore has to outlive this component.
        processor.editorBeingDeleted (editor.get());
        editor = nullptr;
    }
}

void WindowContent::showNotices (bool noDevice, bool inputMuted)
{
    // The window's timer calls this every second, mostly with nothing changed.
    if (deviceNotice.isVisible() == noDevice && muteNotice.isVisible() == inputMuted)
        return;
    deviceNotice.setVisible (noDevice);
    muteNotice.setVisible (inputMuted);
    // After the visibility changes, because the height counts only visible bars. The explicit
    // resized() places the bars even where setSize() finds the size unchanged or there is no
    // editor to fit.
    fitToEditor();
    resized();
}

int WindowContent::getNoticesHeight() const
{
    return (deviceNotice.isVisible() ? deviceNotice.getIdealHeight() : 0)
           + (muteNotice.isVisible() ? muteNotice.getIdealHeight() : 0);
}

juce::ComponentBoundsConstrainer* WindowContent::getEditorConstrainer() const
{
    return editor != nullptr ? editor->getConstrainer() : nullptr;
}

void WindowContent::resized()
{
    auto area = getLocalBounds();
    for (auto* notice : { &deviceNotice, &muteNotice })
        if (notice->isVisible())
            notice->setBounds (area.removeFromTop (notice->getIdealHeight()));

    if (editor == nullptr)
        return;
    // Placed in the space left; sized to it unless the editor itself is what changed.
    const auto topLeft = area.getTopLeft().toFloat().transformedBy (editor->getTransform().inverted());
    // The editor's bounds apply before its transform, hence the inverse: under a scale of 2, below
    // a bar 56 high, its y is 28. When the editor set the size, only its position is touched.
    if (editorSetsSize)
        editor->setTopLeftPosition (topLeft.roundToInt());
    else
        editor->setBoundsConstrained (
            editor->getLocalArea (this, area.toFloat()).withPosition (topLeft).toNearestInt());
}

void WindowContent::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Holds while setSize() calls resized() synchronously, then returns to its earlier value.
    // Moving the editor there calls back here, which ends once nothing changes.
    const juce::ScopedValueSetter<bool> editorResized (editorSetsSize, true);
    fitToEditor();
}

void WindowContent::fitToEditor()
{
    if (editor == nullptr)
        return;
    // Measured after the editor's transform: 500 x 300 at a scale of 2 takes 1000 x 600, and with
    // a 56 high bar the content becomes 1000 x 656.
    const auto editorArea = getLocalArea (editor.get(), editor->getLocalBounds());
    setSize (editorArea.getWidth(), editorArea.getHeight() + getNoticesHeight());
}
