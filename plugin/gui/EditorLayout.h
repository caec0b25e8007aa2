#pragma once

#include <juce_graphics/juce_graphics.h>

// Where everything in the window goes, in design units (the window at 1 x is 1040 x 810): the
// widgets placed by the editor's resized() and the texts its panel paints, each said once. Things
// that sit side by side share their row, so they line up by construction.
namespace EditorLayout
{
inline constexpr int width = 1040;
inline constexpr int height = 810;

// The content runs from x 28 to x 1012; the right-hand column starts at x 656.
inline constexpr int contentLeft = 28, contentRight = 1012, columnLeft = 656;

// A row of the right-hand column, from its left edge to the content's right edge.
inline juce::Rectangle<int> columnRow (int y, int rowHeight)
{
    return { columnLeft, y, contentRight - columnLeft, rowHeight };
}

// The header: logo, the title's two words, the footer line, ROAM and the preset menu.
inline const juce::Rectangle<int> logo { 18, 0, 95, 99 };
inline const juce::Rectangle<int> titleRow { 120, 19, 274, 51 };
inline const auto titleFirstWord = titleRow.withWidth (150);
inline const auto titleSecondWord = titleRow.withLeft (274);
inline const juce::Rectangle<int> footer { 122, 72, 510, 18 };
inline const juce::Rectangle<int> roamToggle { 624, 34, 100, 24 };
inline const auto presetBox = juce::Rectangle<int> { 730, 30, 0, 34 }.withRight (contentRight);

// One-pixel rules across the content: under the header, above and below the knob row.
inline constexpr int ruleYs[] = { 96, 547, 741 };

// The mode row: four buttons side by side.
inline juce::Rectangle<int> modeButton (int index) { return { contentLeft + 250 * index, 105, 235, 34 }; }

// The pad, and its hint along the bottom of the pad's inner area (16 units in from its edges).
inline const juce::Rectangle<int> pad { 12, 158, 620, 382 };
inline const auto padHint = pad.reduced (16).withY (527).withHeight (20);

// The right-hand column, top to bottom. The action buttons:
inline const auto actionRow = columnRow (174, 38);
inline const auto unleashButton = actionRow.withWidth (160);
inline const auto diveButton = actionRow.withX (827).withWidth (114);
inline const auto killButton = actionRow.withLeft (951);

// The toggles, their boxes reaching 4 units left of the column.
inline const auto toggleRow = columnRow (224, 24).withLeft (652);
inline const auto latchToggle = toggleRow.withWidth (85);
inline const auto freeRunToggle = toggleRow.withX (738).withWidth (100);
inline const auto invertToggle = toggleRow.withLeft (851);

// The learn grid: X and Y, TOUCH across both columns, DIVE and KILL.
inline juce::Rectangle<int> learnLeft (int y) { return columnRow (y, 31).withWidth (173); }
inline juce::Rectangle<int> learnRight (int y) { return columnRow (y, 31).withLeft (839); }
inline const juce::Rectangle<int> learnButtons[] = {
    learnLeft (267), learnRight (267), columnRow (308, 31), learnLeft (349), learnRight (349),
};

// The status line, with CLEAR MIDI to its right; the oscillator read-out under both.
inline const auto statusLine = columnRow (395, 27).withWidth (225);
inline const auto clearMidiButton = columnRow (397, 25).withLeft (882);
inline const auto oscillatorReadout = columnRow (425, 20);

// A painted label and its slider in one row.
inline const auto xRow = columnRow (454, 25);
inline const auto yRow = columnRow (490, 25);
inline juce::Rectangle<int> rowLabel (juce::Rectangle<int> row) { return row.withWidth (25); }
inline juce::Rectangle<int> rowSlider (juce::Rectangle<int> row) { return row.withTrimmedLeft (26); }

// The slogan fills the band between the pad hint and the knob row.
inline const auto slogan = juce::Rectangle<int> { contentLeft, 553, 0, 44 }.withRight (contentRight);

// The knob row, each knob with its label below it.
inline juce::Rectangle<int> knob (int index) { return { contentLeft + 124 * index, 590, 116, 116 }; }
inline juce::Rectangle<int> knobLabel (int index) { return knob (index).withY (709).withHeight (22); }

// The bottom: the legend under the knob labels, then the last-MIDI line and, at the right, the
// version.
inline const auto legend = slogan.withY (750).withHeight (20);
inline const auto bottomRow = legend.withY (782);
inline const auto midiLine = bottomRow.withWidth (750);
inline const auto version = bottomRow.withLeft (823);
} // namespace EditorLayout
