/*
 * Builds the editor's fonts at a requested height: the display font from a single shared typeface
 * loaded out of the compiled-in font bytes, the sans-serif from a height and style flags alone.
 */
#include "Fonts.h"

#include "BinaryData.h"

namespace
{
juce::Typeface::Ptr displayTypeface()
{
    // The static keeps its own reference, so the typeface outlives the fonts made from it.
    static juce::ReferenceCountedObjectPtr<juce::Typeface> typeface = juce::Typeface::createSystemTypefaceFor (
        BinaryData::RubikDirtRegular_ttf, (size_t) BinaryData::RubikDirtRegular_ttfSize);
    return typeface;
}
} // namespace

// juce::FontOptions arrived with JUCE 8; JUCE 7 builds the same fonts from Font's constructors.
#if JUCE_MAJOR_VERSION >= 8
juce::Font Fonts::grunge (float height)
{
    return juce::Font (juce::FontOptions().withTypeface (displayTypeface()).withHeight (height));
}

juce::Font Fonts::sans (float height, int styleFlags) { return juce::Font (juce::FontOptions (height, styleFlags)); }
#else
juce::Font Fonts::grunge (float height) { return juce::Font (displayTypeface()).withHeight (height); }

juce::Font Fonts::sans (float height, int styleFlags) { return juce::Font (height, styleFlags); }
#endif
