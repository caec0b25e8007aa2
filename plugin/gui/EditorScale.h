#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

// The window's size as a scale of its design size, the aspect kept: its limits, the scale a new
// window opens at, and where the size the user gives the window is remembered (apart from the
// plug-in's state, so that a preset or a host's project does not resize the window).
class EditorScale
{
public:
    static constexpr float minimum = 0.75f;
    static constexpr float maximum = 2.0f;

    static juce::PropertiesFile::Options settingsOptions();

    // The scale a new window opens at: the one remembered, else what the desktop's dpi asks for,
    // but no larger than fits the primary display's work area.
    static float preferred();

    // The largest scale up to wanted at which the editor, with room for the frame a host or the
    // app puts around it (title bars, the app's mute bar), fits into a work area (a display's area
    // less its panels, in the desktop's units); within the limits. An empty area limits nothing.
    static float fitting (float wanted, juce::Rectangle<int> workArea);

    // Remembers the scale of a window on screen; written out shortly after, or by save().
    void remember (float scale);
    void save();

private:
    juce::PropertiesFile settings { settingsOptions() };
};
