#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A window without a display: holds one component and repaints it the way JUCE's Linux window
// does. Repaint requests collect into a dirty region; flush() paints that region, clipped to
// it, into a kept image at the window's pixel scale, leaving the rest of the image as it was.
class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Component& contentToShow, float physicalPixelScale = 1.0f) :
        content (contentToShow), pixelScale (physicalPixelScale)
    {
        setCachedComponentImage (new DirtyRegion (*this));
        setVisible (true); // repaint requests of hidden components go nowhere
        addAndMakeVisible (content);
        setSize (content.getWidth(), content.getHeight());
        content.setTopLeftPosition (0, 0);
    }

    ~HeadlessWindow() override { removeChildComponent (&content); }

    void resized() override
    {
        image = juce::Image (juce::Image::ARGB,
                             juce::roundToInt ((float) getWidth() * pixelScale),
                             juce::roundToInt ((float) getHeight() * pixelScale),
                             true);
        dirty = getLocalBounds();
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == &content)
            setSize (content.getWidth(), content.getHeight());
    }

    // Paints what was asked for since the last flush; returns the number of window pixels painted.
    int flush()
    {
        juce::RectangleList<int> physical;
        for (const auto& r : dirty)
            physical.add ((r.toFloat() * pixelScale).getSmallestIntegerContainer().getIntersection (image.getBounds()));
        dirty.clear();
        if (physical.isEmpty())
            return 0;

        int pixels = 0;
        for (const auto& r : physical)
        {
            image.clear (r); // an ARGB window clears what it repaints
            pixels += r.getWidth() * r.getHeight();
        }

        juce::Graphics g (image);
        g.reduceClipRegion (physical);
        g.addTransform (juce::AffineTransform::scale (pixelScale));
        paintEntireComponent (g, true);
        return pixels;
    }

    const juce::Image& getImage() const { return image; }
    const juce::RectangleList<int>& getDirtyRegion() const { return dirty; }
    float getPixelScale() const { return pixelScale; }

    // The content painted by paint into a new image of the window's pixel size.
    template <typename Paint> juce::Image paintedFresh (Paint&& paint) const
    {
        juce::Image fresh (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
        juce::Graphics g (fresh);
        g.addTransform (juce::AffineTransform::scale (pixelScale));
        paint (g);
        return fresh;
    }

private:
    // Catches the repaint requests that would go to the window's peer.
    struct DirtyRegion : public juce::CachedComponentImage
    {
        explicit DirtyRegion (HeadlessWindow& w) : window (w) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            window.dirty = window.getLocalBounds();
            return false;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            window.dirty.add (area.getIntersection (window.getLocalBounds()));
            return false;
        }
        void releaseResources() override {}

        HeadlessWindow& window;
    };

    juce::Component& content;
    const float pixelScale;
    juce::Image image;
    juce::RectangleList<int> dirty;
};
