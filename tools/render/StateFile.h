#pragma once

#include "PluginProcessor.h"

// Restores a state saved by the app ("Save current state...") into the processor, through the
// processor's own checks. The file must be a regular file of at most maxBytes; anything else, and a
// block the processor refuses, is a RenderFailure.
namespace StateFile
{
// Far more than a state holds (a few kilobytes; the processor reads at most 64 KiB of text).
constexpr juce::int64 maxBytes = 1 << 20;

void load (FuzzProcessor& processor, const juce::File& file);
} // namespace StateFile
