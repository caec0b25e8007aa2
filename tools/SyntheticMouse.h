/*
 * Builds a JUCE mouse event by hand, so that a component's mouse handlers can be called directly
 * with it. The component is both the event's target and its originator, so the position is in that
 * component's own coordinates.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A left-button mouse event at a position in a component, for driving widgets without a display.
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position)
{
    // One time serves as event time and press time, and one position as both places: a single
    // click, not dragged.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &component,
                             &component,
                             now,
                             position,
                             now,
                             1,
                             false);
}
