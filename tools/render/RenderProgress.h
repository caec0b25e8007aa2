/*
 * Rewrites one terminal line in place, only when the whole percentage changes, and ends that line
 * on destruction, also when an exception unwinds.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <unistd.h>

// "rendering  42%" on a terminal's standard error, nothing elsewhere.
class RenderProgress
{
public:
    explicit RenderProgress (juce::int64 totalSamples) : total (totalSamples), enabled (isatty (STDERR_FILENO) != 0) {}
    ~RenderProgress()
    {
        if (enabled && shown >= 0)
            std::fputs ("\n", stderr);
    }

    void update (juce::int64 done)
    {
        // Rounds down: 999 of 1000 samples show 99%. An empty render counts as complete.
        const auto percent = total > 0 ? (int) (100 * done / total) : 100;
        if (enabled && percent != shown)
        {
            shown = percent;
            std::fprintf (stderr, "\rrendering %3d%%", percent);
            std::fflush (stderr);
        }
    }

    RenderProgress (const RenderProgress&) = delete;
    RenderProgress& operator= (const RenderProgress&) = delete;

private:
    juce::int64 total;
    bool enabled;
    // Matches no percentage, so the first update prints even 0%.
    int shown = -1;
};
