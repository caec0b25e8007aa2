#pragma once

#include <functional>

// JUCE inside a host that knows nothing of it: the first instance starts JUCE and a message
// thread of the plug-in's own, the last one stops both, so instances may go in any order and the
// library may be unloaded and loaded again. The thread sleeps in JUCE's event loop and wakes
// only for messages (timers, repaints) and the loop's own two-second poll timeout.
class Lv2JuceRuntime
{
public:
    static void acquire();
    static void release();

    // Runs work on the message thread and returns when it is done. Only between acquire and
    // release, and never from the audio thread.
    static void call (const std::function<void()>& work);
};
