#pragma once

namespace juce
{
class Component;
}

// What JUCE 7's X11 window needs from a window that refreshes itself from a timer, done from the
// editor's refresh ticks. Elsewhere than X11 it does nothing.
class WindowUpkeep
{
public:
    explicit WindowUpkeep (int ticksPerSecond) : ticksPerKeepAlive (ticksPerSecond) {}

    // Every tick. JUCE's event loop reads X events only when the connection's socket turns
    // readable. A round trip made elsewhere on the message thread (JUCE's own paint bookkeeping,
    // asking whether a window is minimised) can pull events that arrive meanwhile into Xlib's
    // queue, where they wait, unhandled, until something else arrives: a click on an idle window
    // is lost until the mouse moves. This hands any such events to JUCE's loop by sending the app
    // a no-op event, whose arrival makes the socket readable.
    static void dispatchStrandedEvents();

    // Every tick, shown or not. JUCE's X11 window drops its paint buffer after 3 s
    // without a paint, and on making a new one sets the window's bounds again, which under
    // window managers that don't report their frames (twm) moves the window down by its title
    // bar. A window that goes seconds without a paint when nothing changes tells its peer once a
    // second that the buffer is still in use; with nothing pending that paints nothing.
    void keepPaintBufferAlive (juce::Component& window);

private:
    const int ticksPerKeepAlive;
    int ticksSinceKeepAlive = 0;
};
