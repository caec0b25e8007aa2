#include "GnarlboxWindow.h"

#include "WindowFrame.h"

#include <cmath>

namespace
{
// JUCE scales windows by a display's scale itself; where it reports none, the dpi decides, by
// JUCE's own rule for displays: 96 dpi to a step, rounded (as the editor does).
float desktopScale()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (display->scale > 0.0 && display->dpi > 0.0)
            return (float) juce::jlimit (1.0, 2.0, std::round (display->dpi / 96.0) / display->scale);
    return 1.0f;
}

// JUCE's window at 1x: its title bar and the Options button in it.
constexpr int jucesTitleBarHeight = 26;
const juce::Rectangle<int> optionsButtonArea { 8, 6, 60, -8 }; // the height relative to the title bar's

constexpr int framingTickMs = 50, framingTicks = 40, deviceTickMs = 1000;

juce::AudioIODeviceType* findType (juce::AudioDeviceManager& devices, const juce::String& name)
{
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;
    return nullptr;
}

bool hasDevices (juce::AudioIODeviceType& type)
{
    return ! type.getDeviceNames (false).isEmpty() || ! type.getDeviceNames (true).isEmpty();
}
} // namespace

//==============================================================================
// Sizes the window through the editor's constrainer (the title bar, border and notices around it),
// measured from where the window belongs rather than from where a move on its way has it for the
// moment, and places it with placeAt.
class GnarlboxWindow::Constrainer : public juce::ComponentBoundsConstrainer
{
public:
    explicit Constrainer (GnarlboxWindow& windowToSize) : window (windowToSize) {}

    void checkBounds (juce::Rectangle<int>& bounds,
                      const juce::Rectangle<int>& previous,
                      const juce::Rectangle<int>& limits,
                      bool top,
                      bool left,
                      bool bottom,
                      bool right) override
    {
        const auto before = previous.withPosition (window.anchor);
        auto* editorConstrainer = window.content != nullptr ? window.content->getEditorConstrainer() : nullptr;
        if (editorConstrainer == nullptr)
        {
            ComponentBoundsConstrainer::checkBounds (bounds, before, limits, top, left, bottom, right);
            return;
        }

        auto border = window.getContentComponentBorder();
        border.setTop (border.getTop() + window.content->getNoticesHeight());
        const auto requested = bounds;
        border.subtractFrom (bounds);
        editorConstrainer->checkBounds (bounds, border.subtractedFrom (before), limits, top, left, bottom, right);
        border.addTo (bounds);
        bounds = bounds.withPosition (requested.getPosition());

        if (top && ! bottom)
            bounds = bounds.withBottomY (before.getBottom());
        if (! top && bottom)
            bounds = bounds.withY (before.getY());
        if (left && ! right)
            bounds = bounds.withRightX (before.getRight());
        if (! left && right)
            bounds = bounds.withX (before.getX());
    }

    void applyBoundsToComponent (juce::Component&, juce::Rectangle<int> bounds) override { window.placeAt (bounds); }

private:
    GnarlboxWindow& window;
};

//==============================================================================
GnarlboxWindow::GnarlboxWindow (const juce::String& title, juce::PropertySet* settings) :
    DocumentWindow (title,
                    juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                    DocumentWindow::minimiseButton | DocumentWindow::closeButton),
    look (desktopScale()), constrainer (std::make_unique<Constrainer> (*this))
{
    setLookAndFeel (&look);
    setConstrainer (constrainer.get());
    setTitleBarHeight (look.scaled (jucesTitleBarHeight));
    setTitleBarButtonsRequired (DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);

    Component::addAndMakeVisible (optionsButton);
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptionsMenu(); };

    pluginHolder = std::make_unique<juce::StandalonePluginHolder> (settings, false);
    if (! audioIsRunning())
        openAnyAudioDevice();
    if (auto* jack = findType (pluginHolder->deviceManager, "JACK"))
        jackWasUp = hasDevices (*jack);
    pluginHolder->deviceManager.addChangeListener (this);
    pluginHolder->getMuteInputValue().addListener (this);

    updateContent();
    setResizable (content->isEditorResizable(), false);
    placeAt (initialBounds(), true);

    framingChecks = framingTicks;
    startTimer (framingTickMs);
}

GnarlboxWindow::~GnarlboxWindow()
{
    stopTimer();
    if (auto* props = pluginHolder->settings.get())
    {
        props->setValue ("windowX", anchor.x);
        props->setValue ("windowY", anchor.y);
    }
    pluginHolder->deviceManager.removeChangeListener (this);
    pluginHolder->getMuteInputValue().removeListener (this);

    pluginHolder->stopPlaying();
    clearContentComponent();
    content = nullptr;
    pluginHolder = nullptr;
    setLookAndFeel (nullptr);
}

juce::Rectangle<int> GnarlboxWindow::initialBounds()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto width = getWidth(), height = getHeight();
    if (auto* props = pluginHolder->settings.get())
    {
        constexpr int unset = -100;
        const auto x = props->getIntValue ("windowX", unset), y = props->getIntValue ("windowY", unset);
        if (x != unset && y != unset)
        {
            const auto limits = displays.getDisplayForRect ({ x, y, width, height })->userArea;
            return { juce::jlimit (limits.getX(), juce::jmax (limits.getX(), limits.getRight() - width), x),
                     juce::jlimit (limits.getY(), juce::jmax (limits.getY(), limits.getBottom() - height), y),
                     width,
                     height };
        }
    }
    const auto area = displays.getPrimaryDisplay()->userArea;
    return { area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height };
}

//==============================================================================
void GnarlboxWindow::closeButtonPressed()
{
    pluginHolder->savePluginState();
    juce::JUCEApplicationBase::quit();
}

void GnarlboxWindow::resized()
{
    DocumentWindow::resized();
    optionsButton.setBounds (look.scaled (optionsButtonArea.getX()),
                             look.scaled (optionsButtonArea.getY()),
                             look.scaled (optionsButtonArea.getWidth()),
                             getTitleBarHeight() + look.scaled (optionsButtonArea.getHeight()));
}

void GnarlboxWindow::moved()
{
    DocumentWindow::moved();
    // Our own request, not yet answered; or the window manager's first placement, which the
    // framing check corrects.
    if ((pendingPosition && getPosition() == *pendingPosition) || framingChecks > 0)
        return;
    pendingPosition.reset();
    anchor = getPosition(); // moved by the user, through the window manager
}

void GnarlboxWindow::childBoundsChanged (juce::Component* child)
{
    // The content's size decides the window's, from where the window belongs.
    if (child == nullptr || child != getContentComponent())
        return;
    const auto border = getContentComponentBorder();
    placeAt ({ anchor.x,
               anchor.y,
               child->getWidth() + border.getLeftAndRight(),
               child->getHeight() + border.getTopAndBottom() });
}

void GnarlboxWindow::placeAt (juce::Rectangle<int> bounds, bool evenIfThere)
{
    anchor = bounds.getPosition();
    if (! evenIfThere && ! pendingPosition && bounds == getBounds())
        return;
    // JUCE asks for the window's own position; a window manager that framed it without saying
    // so (no frame extents) places its frame there, as ICCCM has it. Ask for the frame's.
    const auto offset =
        getPeer() != nullptr && ! isUsingNativeTitleBar() ? frameOffset (*getPeer()) : juce::Point<int>();
    const auto target = bounds - offset;
    pendingPosition = target.getPosition();
    setBounds (target);
}

//==============================================================================
bool GnarlboxWindow::audioIsRunning()
{
    auto* device = pluginHolder->deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

// JACK where its server runs, else ALSA; where neither has a device, ALSA stays chosen, so that
// the settings dialog shows its (empty) lists rather than no device type at all.
bool GnarlboxWindow::openAnyAudioDevice()
{
    auto& devices = pluginHolder->deviceManager;
    for (const auto* name : { "JACK", "ALSA" })
    {
        auto* type = findType (devices, name);
        if (type == nullptr)
            continue;
        type->scanForDevices();
        if (! hasDevices (*type))
            continue;
        devices.setCurrentAudioDeviceType (name, true);
        if (audioIsRunning())
            return true;
    }
    if (devices.getCurrentAudioDeviceType().isEmpty() && findType (devices, "ALSA") != nullptr)
        devices.setCurrentAudioDeviceType ("ALSA", true);
    return false;
}

void GnarlboxWindow::updateNotices()
{
    if (content == nullptr)
        return;
    content->showNotices (! audioIsRunning(),
                          pluginHolder->getProcessorHasPotentialFeedbackLoop()
                              && (bool) pluginHolder->getMuteInputValue().getValue());
}

void GnarlboxWindow::timerCallback()
{
    if (framingChecks > 0)
    {
        // Once framed, put the window itself where it belongs (the window manager put its frame
        // there).
        auto* peer = getPeer();
        const auto framed = peer != nullptr && frameOffset (*peer) != juce::Point<int>();
        if (framed || --framingChecks == 0)
        {
            framingChecks = 0;
            if (framed)
                placeAt (getBounds().withPosition (anchor), true);
            startTimer (deviceTickMs);
        }
        return;
    }

    // No sound: a JACK server that has just come up is taken at once; the user's own choices
    // in the settings dialog are left alone otherwise.
    if (! audioIsRunning())
    {
        if (auto* jack = findType (pluginHolder->deviceManager, "JACK"))
        {
            jack->scanForDevices();
            const auto up = hasDevices (*jack);
            if (up && ! jackWasUp)
                pluginHolder->deviceManager.setCurrentAudioDeviceType ("JACK", true);
            jackWasUp = up;
        }
    }
    updateNotices();
}

void GnarlboxWindow::changeListenerCallback (juce::ChangeBroadcaster*) { updateNotices(); }
void GnarlboxWindow::valueChanged (juce::Value&) { updateNotices(); }

//==============================================================================
void GnarlboxWindow::updateContent()
{
    content = new WindowContent (*pluginHolder->processor, look);
    content->deviceNotice.onSettings =
        content->muteNotice.onSettings = [this] { pluginHolder->showAudioSettingsDialog(); };
    setContentOwned (content, true);
    updateNotices();
}

void GnarlboxWindow::resetToDefaultState()
{
    pluginHolder->stopPlaying();
    clearContentComponent();
    content = nullptr;
    pluginHolder->deletePlugin();
    if (auto* props = pluginHolder->settings.get())
        props->removeValue ("filterState");
    pluginHolder->createPlugin();
    updateContent();
    pluginHolder->startPlaying();
}

void GnarlboxWindow::showOptionsMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&look);
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));

    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<GnarlboxWindow> (this)] (int result)
                        {
                            if (safe == nullptr)
                                return;
                            switch (result)
                            {
                                case 1:
                                    safe->pluginHolder->showAudioSettingsDialog();
                                    break;
                                case 2:
                                    safe->pluginHolder->askUserToSaveState();
                                    break;
                                case 3:
                                    safe->pluginHolder->askUserToLoadState();
                                    break;
                                case 4:
                                    safe->resetToDefaultState();
                                    break;
                                default:
                                    break;
                            }
                        });
}
