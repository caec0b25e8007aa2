#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>

// What ends a render: one line for the user, printed by main, exit status 1.
struct RenderFailure
{
    juce::String message;

    // "what: the system's reason", for a failed call that set errno.
    static RenderFailure fromErrno (const juce::String& what, int error = errno)
    {
        return { what + ": " + juce::String (std::strerror (error)) };
    }
};
