#pragma once

#include "NoticeBar.h"

#include <juce_audio_processors/juce_audio_processors.h>

// What the app window holds: the notice bars that are up, then the processor's editor, sized to
// fit the editor. The editor sets the size; the window's resizing goes through the editor's
// constrainer.
class WindowContent : public juce::Component, private juce::ComponentListener
{
public:
    WindowContent (juce::AudioProcessor& processor, const ChromeLook& look);
    ~WindowContent() override;

    NoticeBar deviceNotice;
    NoticeBar muteNotice;

    // Shows or hides the bars, resizing to keep the editor as it is.
    void showNotices (bool noDevice, bool inputMuted);
    int getNoticesHeight() const;
    juce::ComponentBoundsConstrainer* getEditorConstrainer() const;
    bool isEditorResizable() const { return editor != nullptr && editor->isResizable(); }

    void resized() override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void fitToEditor();

    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool editorSetsSize = false;
};
