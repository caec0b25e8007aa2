#pragma once

#include <juce_graphics/juce_graphics.h>

// The logo, compiled in as a 1254-pixel PNG and decoded once.
namespace Logo
{
const juce::Image& image();

// The logo fitted and centred into box (aspect kept), at the context's current opacity.
void draw (juce::Graphics& g, juce::Rectangle<int> box);
} // namespace Logo
