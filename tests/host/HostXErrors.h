#pragma once

// The test host's own X error handler, as a desktop host has one: it counts errors instead of
// ending the process. JUCE installs a handler of its own only in a JUCEApplication, never in a
// console host like this one nor inside a plug-in, so without this Xlib's default handler (print
// and exit) is in place.
namespace HostXErrors
{
void install();
int count();
// Whether the handler in place is still the host's (nothing, a plug-in included, replaced it).
bool isInPlace();
// Asks the X server for a property by atom 0, which it answers with BadAtom; returns once the
// answer is in. False where there is no display.
bool provoke();
} // namespace HostXErrors
