// gnarlbox-render: runs an audio file through the processor offline, exactly as a host would.
#include "RenderFailure.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "SignalCleanup.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    SignalCleanup::install();
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = RenderOptions::parse (args);
        if (options.showHelp)
        {
            std::fputs (RenderOptions::helpText().toRawUTF8(), stdout);
            return 0;
        }
        Renderer::run (options);
        return 0;
    }
    catch (const RenderFailure& failure)
    {
        std::fprintf (stderr, "gnarlbox-render: %s\n", failure.message.toRawUTF8());
        return 1;
    }
}
