#pragma once

#include <lv2/ui/ui.h>

// The LV2 window: the same FuzzEditor as the other formats, embedded in the host's window as an
// X11 UI. Its code lives in the plug-in's own library, next to the processor it shows, so one copy
// of JUCE serves both (two copies in one process would not share a message thread or even the
// names JUCE compares by identity); the bundle's UI library only hands the host over to it.
namespace Lv2WindowUris
{
inline constexpr const char* ui = "https://gritkiln.org/plugins/gnarlbox#ui";
}

// The UI descriptor, index 0 only.
const LV2UI_Descriptor* lv2WindowDescriptor (unsigned int index);
