#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's two faces: the embedded display font and the default sans-serif.
namespace Fonts
{
// The display font (Rubik Dirt, compiled in) at a height; its typeface is made once.
juce::Font grunge (float height);
juce::Font sans (float height, int styleFlags = juce::Font::plain);
} // namespace Fonts
