#pragma once

#include <functional>

// JUCE inside a host that knows nothing of it: the first instance starts JUCE and a message
// thread of the plug-in's own, the last one stops both, so instances may go in any order and the
// library may be unloaded and loaded again. The thread sleeps until JUCE has something for it (a
// message: a call, a repaint, a timer once a window has started one; an X event) and wakes for
// nothing else.
class Lv2JuceRuntime
{
public:
    static void acquire();
    static void release();

    // Runs work on the message thread and returns when it is done. Only between acquire and
    // release, and never from the audio thread.
    static void call (const std::function<void()>& work);
};
