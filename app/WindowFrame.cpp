#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // before JUCE's header, which then declares its X11 layer
#endif
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowFrame.h"

#if JUCE_LINUX || JUCE_BSD

juce::Point<int> frameOffset (const juce::ComponentPeer& peer)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle());
    if (display == nullptr || window == 0)
        return {};

    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    // The frame is the window's ancestor that is a child of the root window.
    ::Window frame = window, root = 0;
    for (;;)
    {
        ::Window parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x11->xQueryTree (display, frame, &root, &parent, &children, &count) == 0)
            return {};
        if (children != nullptr)
            x11->xFree (children);
        if (parent == root || parent == 0)
            break;
        frame = parent;
    }
    if (frame == window)
        return {};

    int windowX = 0, windowY = 0, frameX = 0, frameY = 0;
    ::Window child = 0, frameRoot = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (x11->xTranslateCoordinates (display, window, root, 0, 0, &windowX, &windowY, &child) == 0
        || x11->xGetGeometry (display, frame, &frameRoot, &frameX, &frameY, &width, &height, &border, &depth) == 0)
        return {};
    const auto scale = peer.getPlatformScaleFactor();
    // From inside the frame's own X border: where twm, which frames with one, puts the frame's
    // inside when asked for a position (a frame drawn without an X border has none).
    const auto insideX = frameX + (int) border, insideY = frameY + (int) border;
    return juce::Point<double> ((windowX - insideX) / scale, (windowY - insideY) / scale).roundToInt();
}
#else
juce::Point<int> frameOffset (const juce::ComponentPeer&) { return {}; }
#endif
