#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Where a window manager has put a top-level window inside a frame of its own (title bar,
// border): the window's offset from the frame's top-left corner (inside the frame's X border), in JUCE's pixels. Zero
// without a window manager, before the window is framed, and where nothing frames it.
juce::Point<int> frameOffset (const juce::ComponentPeer& peer);
