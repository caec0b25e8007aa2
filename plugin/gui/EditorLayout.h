#pragma once

#include <juce_graphics/juce_graphics.h>

// Where everything in the window goes, in design units (the window at 1 x is 1040 x 810): the
// widgets placed by the editor's resized() and the texts its panel paints, each said once. The
// content runs from x 28 to x 1012; the right-hand column starts at x 656.
namespace EditorLayout
{
inline constexpr int width = 1040;
inline constexpr int height = 810;

// Header: logo, the title's two words, the footer line, the preset menu and ROAM.
inline const juce::Rectangle<int> logo { 18, 0, 95, 99 };
inline const juce::Rectangle<int> titleFirstWord { 120, 19, 150, 51 };
inline const juce::Rectangle<int> titleSecondWord { 274, 19, 120, 51 };
inline const juce::Rectangle<int> footer { 122, 72, 510, 18 };
inline const juce::Rectangle<int> presetBox { 730, 30, 282, 34 };
inline const juce::Rectangle<int> roamToggle { 624, 34, 100, 24 };

// One-pixel rules across the content, under the header, above and below the knob row.
inline constexpr float ruleLeft = 28.0f, ruleRight = 1012.0f;
inline constexpr int ruleYs[] = { 96, 547, 741 };

// The mode row, four buttons side by side.
inline juce::Rectangle<int> modeButton (int index) { return { 28 + 250 * index, 105, 235, 34 }; }

inline const juce::Rectangle<int> pad { 12, 158, 620, 382 };
// Along the bottom of the pad's inner area.
inline const juce::Rectangle<int> padHint { 28, 527, 588, 20 };

// The right-hand column: action buttons, toggles, the learn grid (TOUCH spans both columns),
// the status line beside CLEAR MIDI, the oscillator read-out, the X and Y rows.
inline const juce::Rectangle<int> unleashButton { 656, 174, 160, 38 };
inline const juce::Rectangle<int> diveButton { 827, 174, 114, 38 };
inline const juce::Rectangle<int> killButton { 951, 174, 61, 38 };
inline const juce::Rectangle<int> latchToggle { 652, 224, 85, 24 };
inline const juce::Rectangle<int> freeRunToggle { 738, 224, 100, 24 };
inline const juce::Rectangle<int> invertToggle { 851, 224, 161, 24 };
inline const juce::Rectangle<int> learnButtons[] = {
    { 656, 267, 173, 31 }, { 839, 267, 173, 31 }, { 656, 308, 356, 31 }, { 656, 349, 173, 31 }, { 839, 349, 173, 31 },
};
inline const juce::Rectangle<int> statusLine { 656, 395, 225, 27 };
inline const juce::Rectangle<int> clearMidiButton { 882, 397, 130, 25 };
inline const juce::Rectangle<int> oscillatorReadout { 656, 425, 356, 20 };

// A painted label and its slider in one row.
inline const juce::Rectangle<int> xRow { 656, 454, 356, 25 };
inline const juce::Rectangle<int> yRow { 656, 490, 356, 25 };
inline constexpr int rowLabelWidth = 25, rowSliderInset = 26;
inline juce::Rectangle<int> rowLabel (juce::Rectangle<int> row) { return row.withWidth (rowLabelWidth); }
inline juce::Rectangle<int> rowSlider (juce::Rectangle<int> row) { return row.withTrimmedLeft (rowSliderInset); }

// Between the pad hint and the knob row.
inline const juce::Rectangle<int> slogan { 28, 553, 984, 44 };

// The knob row, each knob with its label below it.
inline juce::Rectangle<int> knob (int index) { return { 28 + 124 * index, 590, 116, 116 }; }
inline juce::Rectangle<int> knobLabel (int index) { return knob (index).withY (709).withHeight (22); }

// Footer: the legend under the knob labels, the last-MIDI line and the version at the right.
inline const juce::Rectangle<int> legend { 28, 750, 984, 20 };
inline const juce::Rectangle<int> midiLine { 28, 782, 750, 20 };
inline const juce::Rectangle<int> version { 823, 782, 189, 20 };
} // namespace EditorLayout
