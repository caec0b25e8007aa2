#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's six colours, shared by everything the window draws.
namespace Palette
{
inline const juce::Colour ink { 0xff100c13 };     // background; text of a lit button
inline const juce::Colour panel { 0xff251a29 };   // buttons, the preset box and its menu
inline const juce::Colour bone { 0xffffffe5 };    // main text; the knob pointer
inline const juce::Colour muted { 0xffb5a5b8 };   // secondary text
inline const juce::Colour acid { 0xffeaff00 };    // first accent
inline const juce::Colour magenta { 0xffff008e }; // second accent
} // namespace Palette
