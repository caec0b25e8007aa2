#include "EditorScale.h"

#include "EditorLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
constexpr const char* scaleKey = "scale";

// JUCE scales windows by a display's scale itself; where it reports none, the dpi decides,
// by JUCE's own rule for displays: 96 dpi to a step, rounded.
float desktopScale()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (display->scale > 0.0 && display->dpi > 0.0)
            return (float) juce::jlimit (
                1.0, (double) EditorScale::maximum, std::round (display->dpi / 96.0) / display->scale);
    return 1.0f;
}
} // namespace

juce::PropertiesFile::Options EditorScale::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "GnarlboxWindow";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    options.millisecondsBeforeSaving = 500;
    return options;
}

float EditorScale::preferred()
{
    auto wanted = desktopScale();
    juce::PropertiesFile remembered (settingsOptions());
    if (remembered.containsKey (scaleKey))
        if (const auto scale = (float) remembered.getDoubleValue (scaleKey); std::isfinite (scale))
            wanted = scale;

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return fitting (wanted, display->userArea);
    return juce::jlimit (minimum, maximum, wanted);
}

float EditorScale::fitting (float wanted, juce::Rectangle<int> workArea)
{
    // JUCE's standalone window adds 58 units (title bar, mute bar, border) and a window manager
    // its own title bar.
    constexpr int frameRoom = 96;
    if (! workArea.isEmpty())
        wanted = juce::jmin (wanted,
                             (float) (workArea.getWidth() - frameRoom) / (float) EditorLayout::width,
                             (float) (workArea.getHeight() - frameRoom) / (float) EditorLayout::height);
    return juce::jlimit (minimum, maximum, wanted);
}

void EditorScale::remember (float scale)
{
    if (std::abs (settings.getDoubleValue (scaleKey, -1.0) - (double) scale) > 1.0e-4)
        settings.setValue (scaleKey, (double) scale);
}

void EditorScale::save() { settings.saveIfNeeded(); }
