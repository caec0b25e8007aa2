#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The editor's one clock. In a window it ticks on the display's vertical blank, which JUCE's
// window wakes the message thread for anyway (100 times a second where the display reports no
// rate), so a tick costs no wake-up of its own: never more than a period apart. Off screen (no window: images, tests) a
// timer ticks instead.
class RefreshClock : private juce::Timer
{
public:
    // onBlank, if given, is called at every blank, before any tick.
    RefreshClock (juce::Component& componentToFollow,
                  int ticksPerSecond,
                  std::function<void()> onTick,
                  std::function<void()> onBlank = {});
    ~RefreshClock() override;

    // To be called when the component's parents change: it may have gained or lost a window.
    void componentHierarchyChanged();

    // Whether the ticks come from a window's blanks (which a window on X11 never stops).
    bool isOnBlanks() const { return component.getPeer() != nullptr; }

private:
    void timerCallback() override;
    void vblank();

    juce::Component& component;
    const int rateHz;
    const double periodMs;
    std::function<void()> tick, blank;
    double lastBlankMs = 0.0, lastTickMs = 0.0;
    juce::VBlankAttachment blanks; // last: detached first
};
