#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The app window's own parts (title bar, Options button and menu, notice bars) drawn with JUCE's
// default look at the desktop's scale: JUCE reports a scale of 1 where the desktop sets no
// Xft.dpi, so its fixed sizes would stay small on a high-dpi screen.
class ChromeLook : public juce::LookAndFeel_V4
{
public:
    explicit ChromeLook (float scaleToUse) : scale (scaleToUse) {}

    float getScale() const { return scale; }
    int scaled (int pixels) const { return juce::roundToInt ((float) pixels * scale); }

    static juce::Font fontOfHeight (float height)
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (height));
#else
        return juce::Font (height);
#endif
    }

    static juce::Font monospacedOfHeight (float height)
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain));
#else
        return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
#endif
    }

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        return fontOfHeight (juce::jmin (16.0f * scale, (float) buttonHeight * 0.6f));
    }
    juce::Font getPopupMenuFont() override { return fontOfHeight (17.0f * scale); }

private:
    const float scale;
};
