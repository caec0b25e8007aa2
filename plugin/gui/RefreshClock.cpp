#include "RefreshClock.h"

RefreshClock::RefreshClock (juce::Component& componentToFollow,
                            int ticksPerSecond,
                            std::function<void()> onTick,
                            std::function<void()> onBlank) :
    component (componentToFollow),
    rateHz (ticksPerSecond), periodMs (1000.0 / ticksPerSecond), tick (std::move (onTick)), blank (std::move (onBlank)),
    blanks (&componentToFollow, [this] { vblank(); })
{
    componentHierarchyChanged();
}

RefreshClock::~RefreshClock() { stopTimer(); }

void RefreshClock::componentHierarchyChanged()
{
    if (component.getPeer() != nullptr)
        stopTimer();
    else if (! isTimerRunning())
        startTimerHz (rateHz);
}

void RefreshClock::timerCallback() { tick(); }

void RefreshClock::vblank()
{
    if (blank)
        blank();

    // A tick is due when waiting for the next blank would bring it later than the period, judged
    // by the last blank-to-blank step (capped, for the first blank after a pause). The blanks
    // come from the window's own timer, a millisecond early or late: that much late is on time.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto step = juce::jmin (now - lastBlankMs, periodMs);
    lastBlankMs = now;
    if (now - lastTickMs + step <= periodMs + 1.0)
        return;
    lastTickMs = now;
    tick();
}
