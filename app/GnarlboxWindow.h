#pragma once

#include "ChromeLook.h"
#include "WindowContent.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// After the modules it uses, which it does not include itself.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <optional>

// The app's main window around JUCE's plug-in holder (devices, player, settings), as JUCE's own
// standalone window has it: title bar with the Options button, minimise and close, the input-mute
// bar, the editor. In addition it
// - says so in the window when no audio device is open, and opens JACK, else ALSA, by itself:
//   a JACK server started later is picked up;
// - draws its own parts at the desktop's scale;
// - keeps its top-left where the user left it when it is resized. JUCE asks the window system
//   to put the window itself where it should be; a window manager that frames the window and
//   does not tell JUCE about the frame (twm, for one) puts its frame there instead, so every
//   resize would move the window down by the frame's title bar.
class GnarlboxWindow : public juce::DocumentWindow,
                       private juce::Timer,
                       private juce::ChangeListener,
                       private juce::Value::Listener
{
public:
    GnarlboxWindow (const juce::String& title, juce::PropertySet* settings);
    ~GnarlboxWindow() override;

    juce::StandalonePluginHolder& getPluginHolder() { return *pluginHolder; }

    void closeButtonPressed() override;
    void resized() override;
    void moved() override;
    void childBoundsChanged (juce::Component*) override;

private:
    class Constrainer;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueChanged (juce::Value&) override;

    void showOptionsMenu();
    void resetToDefaultState();
    void updateContent();
    void updateNotices();
    bool audioIsRunning();
    bool openAnyAudioDevice();
    void placeAt (juce::Rectangle<int> bounds, bool evenIfThere = false);
    juce::Rectangle<int> initialBounds();

    ChromeLook look;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    WindowContent* content = nullptr; // owned as the content component
    std::unique_ptr<Constrainer> constrainer;

    // Where the window's top-left belongs, and the position last asked of the window system
    // while that request is on its way.
    juce::Point<int> anchor;
    std::optional<juce::Point<int>> pendingPosition;
    int framingChecks = 0; // timer ticks left to wait for the window manager's frame
    bool jackWasUp = false;
};
