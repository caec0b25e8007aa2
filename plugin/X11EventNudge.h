#pragma once

// JUCE 7's X11 event loop reads events only when the X connection's socket turns readable.
// Any round trip made elsewhere on the message thread (JUCE's own paint bookkeeping, asking
// whether a window is minimised) can pull events that arrive meanwhile into Xlib's queue,
// where they wait, unhandled, until something else arrives: a click on an idle window is lost
// until the mouse moves. Called from a timer, this hands any such events to JUCE's loop by
// sending the app a no-op event, whose arrival makes the socket readable. Elsewhere it does
// nothing.
void dispatchStrandedWindowEvents();
