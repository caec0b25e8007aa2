/*
 * Makes a tooltip window on mouse activity and destroys it from tick(), which the owner has to
 * keep calling.
 */
#include "HoverTooltips.h"

HoverTooltips::HoverTooltips (juce::Component& windowToWatch) : window (windowToWatch)
{
    // The flag asks for the events of nested child components too.
    window.addMouseListener (this, true);
}

HoverTooltips::~HoverTooltips()
{
    window.removeMouseListener (this);
    tooltips.reset();
}

void HoverTooltips::setTransform (juce::AffineTransform transform)
{
    // Kept as well as applied, because each new tooltip window needs it again.
    tipTransform = transform;
    if (tooltips.has_value())
        tooltips->setTransform (tipTransform);
}

void HoverTooltips::activity()
{
    lastActivityMs = juce::Time::getMillisecondCounter();
    if (tooltips.has_value())
        return;
    tooltips.emplace (&window, (int) tipDelayMs);
    tooltips->setTransform (tipTransform);
}

// Backdates the last activity by the whole waiting time, so the next tick() drops the tooltips.
void HoverTooltips::mouseExit (const juce::MouseEvent& event)
{
    // Leaving a widget for another one, or the window itself.
    if (! window.getScreenBounds().contains (event.getScreenPosition()))
        lastActivityMs = juce::Time::getMillisecondCounter() - stillMs;
}

void HoverTooltips::tick()
{
    if (tooltips.has_value() && juce::Time::getMillisecondCounter() - lastActivityMs >= stillMs)
        tooltips.reset();
}
