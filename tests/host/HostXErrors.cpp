// Counts X protocol errors in one atomic, which the handler raises and count() reads. install()
// has to come before provoke(), whose refused request should add to the count. isInPlace() leaves
// the handler as it found it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // before JUCE's header, which then declares its X11 layer
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostXErrors.h"

#include <atomic>

namespace
{
std::atomic<int> errors { 0 };

int countError (::Display*, XErrorEvent*)
{
    ++errors;
    return 0;
}
} // namespace

namespace HostXErrors
{
void install() { juce::X11Symbols::getInstance()->xSetErrorHandler (countError); }

int count() { return errors.load(); }

bool isInPlace()
{
    auto* x11 = juce::X11Symbols::getInstance();
    // Xlib hands out the current handler only when it is replaced, so the swap is undone at once.
    const auto current = x11->xSetErrorHandler (countError);
    x11->xSetErrorHandler (current);
    return current == countError;
}

bool provoke()
{
    auto* x11 = juce::X11Symbols::getInstance();
    // Xlib's error handler is one per process, so an error on this extra connection reaches it
    // too.
    auto* display = x11->xOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    x11->xGetWindowProperty (display,
                             x11->xDefaultRootWindow (display),
                             0,
                             0,
                             1,
                             False,
                             AnyPropertyType,
                             &type,
                             &format,
                             &items,
                             &left,
                             &data);
    if (data != nullptr)
        x11->xFree (data);
    x11->xSync (display, False);
    x11->xCloseDisplay (display);
    return true;
}
} // namespace HostXErrors
