/*
 * Turns the argument list into a RenderOptions in one pass from left to right: an option is
 * matched by its exact text, takes the following argument where it needs a value, and whatever is
 * left over is collected as a file name. Ranges and syntax are checked as the values are taken, so
 * the first bad argument throws, while the number of file names is checked after the loop. The
 * text given to --set is only split here; its ID and value are checked when they are applied to
 * the processor.
 */
#include "RenderOptions.h"

#include "ParameterText.h"
#include "RenderFailure.h"

namespace
{
constexpr const char* usage =
    R"(usage: gnarlbox-render [options] [--] INPUT OUTPUT

Runs INPUT (WAV, AIFF or FLAC, mono or stereo) through Gnarlbox and writes OUTPUT in the format its
extension names (.wav, .aif/.aiff, .flac). The effect is engaged unless --caged is given.

options:
  --preset NAME|INDEX   start from a factory preset: 1-6 or its name (see below)
  --set ID=VALUE        set a parameter in its own units, e.g. --set output=-12 --set mode=Swarm
                        (repeatable; applied after --state and --preset, in order; IDs below)
  --state FILE          start from a state saved with the app's "Save current state..."
  --caged               render with the effect disengaged (dry)
  --block N             block size in samples (default 256)
  --tail SECONDS        render this much silence after the input ends (default 0)
  --bits 16|24|32       output sample size (default 24; 32 is floating point in WAV)
  --help                show this text
  --                    the end of the options: what follows are file names, even "-x.wav"

Caged (or at mix 0) the output holds the input's samples unchanged when it is written at the
input's sample size or wider: 8-, 16- and 24-bit integer and 32-bit float input pass bit for bit.
32-bit integer input is processed as floating point, which holds 24 significant bits: each sample
comes back rounded to the nearest such value (an error below 2^-25 of full scale, -150 dBFS).

An existing OUTPUT is replaced only once the render is complete, keeping its permission bits; a
symlink's target is replaced. OUTPUT may not be INPUT or the --state file, by any name or link.
)";

// Both limits are allowed, so --tail accepts 0 and 600 themselves. The empty result is tested
// first, because *n may be read only when the text was a number.
double decimal (const juce::String& option, const juce::String& text, double low, double high, const char* what)
{
    const auto n = ParameterText::number (text);
    if (! n || *n < low || *n > high)
        throw RenderFailure { option + " takes " + what + ", got \"" + text + "\"" };
    return *n;
}
} // namespace

juce::String RenderOptions::helpText() { return juce::String (usage) + ParameterText::help(); }

RenderOptions RenderOptions::parse (const juce::StringArray& args)
{
    // Options that are not given keep the defaults of the struct. One given twice keeps its last
    // value, except --set, which accumulates.
    RenderOptions options;
    juce::StringArray positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Moves the loop's own index, so the argument taken as a value is never looked at as an
        // option: "--preset --caged" asks for a preset called "--caged". arg still refers to the
        // option itself, which keeps the error messages right.
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw RenderFailure { arg + " needs a value" };
            return args[++i];
        };

        // Tested before everything else, so that after "--" even "--help" or a second "--" is a
        // file name.
        if (optionsEnded)
            positional.add (arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--help" || arg == "-h")
        {
            // Returns at once, so missing file names are no error here and later arguments go
            // unchecked; a bad argument before --help still throws.
            options.showHelp = true;
            return options;
        }
        else if (arg == "--preset")
            options.preset = ParameterText::presetIndex (value());
        else if (arg == "--set")
        {
            const auto assignment = value();
            if (! assignment.containsChar ('='))
                throw RenderFailure { "--set takes ID=VALUE, got \"" + assignment + "\"" };
            // Splits at the first "=" only: "a=b=c" gives "a" and "b=c", and "a=" gives an empty
            // value.
            options.sets.emplace_back (assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                                       assignment.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--state")
            options.state = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--caged")
            options.caged = true;
        else if (arg == "--block")
        {
            // Decimal digits only: "0x10" or "1e1" is a slip, not a block size.
            const auto text = value();
            // Five digits at most keep getIntValue far from overflow. Text that fails becomes 0,
            // which the range check below refuses along with numbers such as 65537; "00256" passes
            // as 256, "000256" does not.
            const auto digits = text.isNotEmpty() && text.length() <= 5 && text.containsOnly ("0123456789");
            const auto n = digits ? text.getIntValue() : 0;
            if (n < 1 || n > 65536)
                throw RenderFailure { "--block takes a whole number of samples from 1 to 65536, got \"" + text + "\"" };
            options.blockSize = n;
        }
        else if (arg == "--tail")
            options.tailSeconds = decimal (arg, value(), 0, 600, "seconds from 0 to 600");
        else if (arg == "--bits")
        {
            const auto text = value();
            // Compared as text, so "024" and "24.0" are refused.
            if (text != "16" && text != "24" && text != "32")
                throw RenderFailure { "--bits takes 16, 24 or 32, got \"" + text + "\"" };
            options.bits = text.getIntValue();
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw RenderFailure { "unknown option " + arg
                                  + " (see --help; put -- before a file name that starts with -)" };
        else
            positional.add (arg);
    }

    // A lone "-" is counted here as a file name, since the unknown-option test wants more than one
    // character.
    if (positional.size() != 2)
        throw RenderFailure { "expected an input and an output file (see --help)" };

    // getChildFile returns an absolute path as it is and resolves a relative one against the
    // working directory.
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return options;
}
