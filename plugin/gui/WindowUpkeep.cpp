/*
 * Wakes JUCE's X11 event loop when events are stranded in Xlib's queue, and keeps a window's paint
 * buffer from expiring; on other platforms both methods are empty. The platform header comes first
 * because the X headers must be requested before juce_gui_basics is included.
 */
#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowUpkeep.h"

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
extern ::Window juce_messageWindowHandle; // JUCE's own hidden window; its loop ignores events to it
}

void WindowUpkeep::dispatchStrandedEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x11->xEventsQueued (display, QueuedAlready) == 0) // no I/O: Xlib's own count
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = juce::juce_messageWindowHandle;
    event.xclient.message_type = XA_INTEGER;
    event.xclient.format = 32;
    // This only fills Xlib's output buffer; without the flush the event could sit there and the
    // socket would stay silent.
    x11->xSendEvent (display, juce::juce_messageWindowHandle, False, NoEventMask, &event);
    x11->xFlush (display);
}

void WindowUpkeep::keepPaintBufferAlive (juce::Component& window)
{
    // With ticksPerKeepAlive at 30, 29 calls return here and the 30th resets the count and reaches
    // the peer.
    if (++ticksSinceKeepAlive < ticksPerKeepAlive)
        return;
    ticksSinceKeepAlive = 0;
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
#else
void WindowUpkeep::dispatchStrandedEvents() {}
void WindowUpkeep::keepPaintBufferAlive (juce::Component&) {}
#endif
