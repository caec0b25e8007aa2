#include "EditorScale.h"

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
    juce::PropertiesFile remembered (settingsOptions());
    if (remembered.containsKey (scaleKey))
        if (const auto scale = (float) remembered.getDoubleValue (scaleKey); std::isfinite (scale))
            return juce::jlimit (minimum, maximum, scale);
    return desktopScale();
}

void EditorScale::remember (float scale)
{
    if (std::abs (settings.getDoubleValue (scaleKey, -1.0) - (double) scale) > 1.0e-4)
        settings.setValue (scaleKey, (double) scale);
}

void EditorScale::save() { settings.saveIfNeeded(); }
