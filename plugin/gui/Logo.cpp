#include "Logo.h"

#include "BinaryData.h"

#include <algorithm>
#include <cmath>
#include <vector>

const juce::Image& Logo::image()
{
    // Not through JUCE's image cache: that starts a timer which, while this copy lives, runs
    // every two seconds until the process ends, window or not.
    static const juce::Image decoded =
        juce::ImageFileFormat::loadFrom (BinaryData::gnarlboxLogo_png, (size_t) BinaryData::gnarlboxLogo_pngSize);
    return decoded;
}

// Resampling the 1254-px source costs per frame; instead the logo is resampled once per pixel
// size into a copy of exactly that size, by the same drawImage call that would otherwise
// draw it, and that copy is then blended 1:1. Where the fitted rectangle does not start on
// a whole device pixel a 1:1 blend is impossible, and the source is drawn directly.
void Logo::draw (juce::Graphics& g, juce::Rectangle<int> box)
{
    const auto& logo = image();
    if (box.isEmpty() || ! logo.isValid())
        return;

    const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (logo.getBounds().toFloat(), box.toFloat());
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto device = fitted * scale;
    const auto whole = device.toNearestInt();

    const auto isWhole = [] (float a, int b) { return std::abs (a - (float) b) < 1.0e-3f; };
    if (whole.isEmpty() || ! isWhole (device.getX(), whole.getX()) || ! isWhole (device.getY(), whole.getY())
        || ! isWhole (device.getWidth(), whole.getWidth()) || ! isWhole (device.getHeight(), whole.getHeight()))
    {
        g.drawImage (logo, box.toFloat(), juce::RectanglePlacement::centred);
        return;
    }

    // Message thread only; the window uses two sizes, a few more cover other scale factors.
    struct Scaled
    {
        int width, height;
        juce::Image image;
    };
    static std::vector<Scaled> copies;
    auto found = std::find_if (copies.begin(),
                               copies.end(),
                               [&whole] (const Scaled& s)
                               { return s.width == whole.getWidth() && s.height == whole.getHeight(); });
    if (found == copies.end())
    {
        if (copies.size() >= 6)
            copies.erase (copies.begin());

        // Halve while the half still covers the target (each halving averages 2 x 2 pixels), then
        // resample: a straight 13x reduction samples too few source pixels and the lettering aliases.
        auto source = logo;
        while (source.getWidth() / 2 >= whole.getWidth() && source.getHeight() / 2 >= whole.getHeight())
        {
            juce::Image half (juce::Image::ARGB, source.getWidth() / 2, source.getHeight() / 2, true);
            juce::Graphics hg (half);
            hg.drawImageTransformed (source, juce::AffineTransform::scale (0.5f));
            source = half;
        }
        juce::Image copy (juce::Image::ARGB, whole.getWidth(), whole.getHeight(), true);
        juce::Graphics cg (copy);
        cg.drawImage (source, copy.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        copies.push_back ({ whole.getWidth(), whole.getHeight(), copy });
        found = copies.end() - 1;
    }

    g.drawImageTransformed (found->image,
                            juce::AffineTransform::scale (1.0f / scale).translated (fitted.getX(), fitted.getY()));
}
