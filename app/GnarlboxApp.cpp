// The desktop application: JUCE's standalone application as it is, with the app's own main window
// (GnarlboxWindow) around JUCE's plug-in holder.
#include "GnarlboxWindow.h"

class GnarlboxApp : public juce::JUCEApplication
{
public:
    GnarlboxApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        // Must come before getUserSettings() in initialise: these options decide which file the
        // settings are read from and written to.
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The window gets a bare pointer to the settings, which stay owned by appProperties, and
        // reads its last position from them while it is constructed.
        mainWindow = std::make_unique<GnarlboxWindow> (getApplicationName(), appProperties.getUserSettings());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The window goes first: its destructor writes windowX and windowY into the settings, and
        // saving before that would lose them.
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // Runs again on each retry below, so state changed while a dialog was closing is saved
        // too.
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder().savePluginState();

        // True when a modal component was open and told to close. That happens asynchronously, so
        // the quit is tried again after 100 ms, and again until none is left.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             // Looked up afresh rather than captured, since the
                                             // application may be gone when the delay ends.
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    // Declared after appProperties and so destroyed before it, as the window holds a pointer into
    // the settings.
    std::unique_ptr<GnarlboxWindow> mainWindow;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new GnarlboxApp(); }
