// gnarlbox-render: runs an audio file through the processor offline, exactly as a host would.
#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "StateGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace
{
constexpr const char* usage =
    R"(usage: gnarlbox-render [options] INPUT OUTPUT

Runs INPUT (WAV, AIFF or FLAC, mono or stereo) through Gnarlbox and writes OUTPUT in the format its
extension names (.wav, .aif/.aiff, .flac). The effect is engaged unless --caged is given.

options:
  --preset NAME|INDEX   start from a factory preset (1-6, or its name, e.g. "Power failure")
  --set ID=VALUE        set a parameter in its own units, e.g. --set output=-12 --set mode=Swarm
                        (repeatable; applied after --state and --preset, in order)
  --state FILE          start from a state saved with the app's "Save current state..."
  --caged               render with the effect disengaged (dry)
  --block N             block size in samples (default 256)
  --tail SECONDS        render this much silence after the input ends (default 0)
  --bits 16|24|32       output sample size (default 24; 32 is floating point in WAV)
  --help                show this text
)";

struct Failure
{
    juce::String message;
};

struct Options
{
    juce::File input, output, state;
    std::optional<int> preset;
    std::vector<std::pair<juce::String, juce::String>> sets;
    bool caged = false;
    int blockSize = 256;
    double tailSeconds = 0.0;
    int bits = 24;
};

// Parses a whole string as a number; trailing text is an error.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const auto value = std::strtod (s.c_str(), &end);
    if (end == nullptr || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

int presetIndex (const juce::String& text)
{
    if (const auto number = parseNumber (text))
    {
        const auto index = (int) *number;
        if ((double) index == *number && index >= 1 && index <= FuzzProcessor::numPresets)
            return index - 1;
    }
    for (int i = 0; i < FuzzProcessor::numPresets; ++i)
        if (text.trim().equalsIgnoreCase (factoryPresetNames[i]))
            return i;

    juce::StringArray names (factoryPresetNames, FuzzProcessor::numPresets);
    throw Failure { "unknown preset \"" + text + "\" (choose 1-6 or one of: " + names.joinIntoString (", ") + ")" };
}

Options parse (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw Failure { arg + " needs a value" };
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usage, stdout);
            std::exit (0);
        }
        else if (arg == "--preset")
            options.preset = presetIndex (value());
        else if (arg == "--set")
        {
            const auto assignment = value();
            if (! assignment.containsChar ('='))
                throw Failure { "--set takes ID=VALUE, got \"" + assignment + "\"" };
            options.sets.emplace_back (assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                                       assignment.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--state")
            options.state = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--caged")
            options.caged = true;
        else if (arg == "--block")
        {
            const auto text = value();
            const auto n = parseNumber (text);
            if (! n || *n != std::floor (*n) || *n < 1 || *n > 65536)
                throw Failure { "--block takes a whole number of samples from 1 to 65536, got \"" + text + "\"" };
            options.blockSize = (int) *n;
        }
        else if (arg == "--tail")
        {
            const auto text = value();
            const auto n = parseNumber (text);
            if (! n || *n < 0 || *n > 600)
                throw Failure { "--tail takes seconds from 0 to 600, got \"" + text + "\"" };
            options.tailSeconds = *n;
        }
        else if (arg == "--bits")
        {
            const auto text = value();
            if (text != "16" && text != "24" && text != "32")
                throw Failure { "--bits takes 16, 24 or 32, got \"" + text + "\"" };
            options.bits = text.getIntValue();
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw Failure { "unknown option " + arg + " (see --help)" };
        else
            positional.add (arg);
    }

    if (positional.size() != 2)
        throw Failure { "expected an input and an output file (see --help)" };

    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return options;
}

// A value in the parameter's own units: a number within its range, a choice by name, or on/off.
float parameterValue (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        for (int i = 0; i < choice->choices.size(); ++i)
            if (text.equalsIgnoreCase (choice->choices[i]))
                return (float) i;

    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        if (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("true"))
            return 1.0f;
        if (text.equalsIgnoreCase ("off") || text.equalsIgnoreCase ("false"))
            return 0.0f;
    }

    const auto number = parseNumber (text);
    const auto& range = parameter.getNormalisableRange();
    if (! number)
        throw Failure { "value \"" + text + "\" for " + parameter.getParameterID() + " is not a number" };
    if (*number < range.start || *number > range.end)
        throw Failure { "value " + text + " for " + parameter.getParameterID() + " is outside "
                        + juce::String (range.start) + " to " + juce::String (range.end) };
    if (range.interval >= 1.0f && *number != std::floor (*number))
        throw Failure { "value " + text + " for " + parameter.getParameterID() + " must be a whole number" };
    return (float) *number;
}

void loadState (FuzzProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.existsAsFile() || ! file.loadFileAsData (block))
        throw Failure { "cannot read state file " + file.getFullPathName() };

    const auto xml = StateGuard::looksLikeOwnState (block.getData(), (int) block.getSize(), "GNARLBOX")
                         ? juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())
                         : nullptr;
    if (xml == nullptr || ! xml->hasTagName ("GNARLBOX"))
        throw Failure { "not a Gnarlbox state file: " + file.getFullPathName() };

    processor.setStateInformation (block.getData(), (int) block.getSize());
}

void applyControls (FuzzProcessor& processor, const Options& options)
{
    if (options.preset)
        processor.preset (*options.preset);

    processor.set ("engage", options.caged ? 0.0f : 1.0f);

    for (const auto& [parameterId, text] : options.sets)
    {
        auto* parameter = processor.parameterTree.getParameter (parameterId);
        if (parameter == nullptr)
            throw Failure { "unknown parameter ID \"" + parameterId + "\"" };
        processor.set (parameterId, parameterValue (*parameter, text));
    }
}

std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (ext == ".aif" || ext == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (ext == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    throw Failure { "cannot tell the output format from \"" + file.getFileName() + "\" (use .wav, .aiff or .flac)" };
}

class Progress
{
public:
    explicit Progress (juce::int64 totalSamples) : total (totalSamples), enabled (isatty (STDERR_FILENO) != 0) {}
    ~Progress()
    {
        if (enabled && shown >= 0)
            std::fputs ("\n", stderr);
    }

    void update (juce::int64 done)
    {
        const auto percent = total > 0 ? (int) (100 * done / total) : 100;
        if (enabled && percent != shown)
        {
            shown = percent;
            std::fprintf (stderr, "\rrendering %3d%%", percent);
            std::fflush (stderr);
        }
    }

private:
    juce::int64 total;
    bool enabled;
    int shown = -1;
};

void render (const Options& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (! options.input.existsAsFile())
        throw Failure { "no such input file: " + options.input.getFullPathName() };

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
        throw Failure { "cannot read audio from " + options.input.getFullPathName() };

    const auto channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2)
        throw Failure { "input has " + juce::String (channels) + " channels; mono or stereo only" };
    const auto rate = reader->sampleRate;
    if (! (rate >= 8000.0 && rate <= 768000.0))
        throw Failure { "input sample rate " + juce::String (rate) + " Hz is not supported" };

    auto outputFormat = formatFor (options.output);
    if (! outputFormat->getPossibleBitDepths().contains (options.bits))
        throw Failure { outputFormat->getFormatName() + " cannot hold " + juce::String (options.bits)
                        + "-bit samples" };

    FuzzProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        throw Failure { "the processor refused the channel layout" };

    processor.setRateAndBufferSizeDetails (rate, options.blockSize);
    processor.prepareToPlay (rate, options.blockSize);

    if (options.state != juce::File())
    {
        // A restored state asks the next block to reset and disengage: let an empty block take that first.
        loadState (processor, options.state);
        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;
        processor.processBlock (empty, midi);
    }
    applyControls (processor, options);

    if (options.output.isDirectory())
        throw Failure { "output is a folder: " + options.output.getFullPathName() };
    if (! options.output.getParentDirectory().isDirectory())
        throw Failure { "output folder does not exist: " + options.output.getParentDirectory().getFullPathName() };

    // Written under a temporary name and renamed at the end, so a failed render leaves no complete-looking file.
    const juce::TemporaryFile temp (options.output, juce::TemporaryFile::useHiddenFile);
    {
        std::unique_ptr<juce::OutputStream> stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
            throw Failure { "cannot write " + options.output.getFullPathName() };

        std::unique_ptr<juce::AudioFormatWriter> writer (
            outputFormat->createWriterFor (stream.get(), rate, (unsigned int) channels, options.bits, {}, 0));
        if (writer == nullptr)
            throw Failure { "cannot write " + outputFormat->getFormatName() + " to "
                            + options.output.getFullPathName() };
        stream.release(); // the writer owns it now

        const auto inputLength = reader->lengthInSamples;
        const auto total = inputLength + (juce::int64) std::llround (options.tailSeconds * rate);
        juce::AudioBuffer<float> buffer (channels, options.blockSize);
        juce::MidiBuffer midi;
        Progress progress (total);

        for (juce::int64 position = 0; position < total; position += options.blockSize)
        {
            const auto n = (int) std::min<juce::int64> (options.blockSize, total - position);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            if (position < inputLength)
            {
                const auto fromFile = (int) std::min<juce::int64> (n, inputLength - position);
                if (! reader->read (&buffer, 0, fromFile, position, true, channels > 1))
                    throw Failure { "read error in " + options.input.getFullPathName() };
            }

            processor.processBlock (buffer, midi);

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                throw Failure { "write error on " + options.output.getFullPathName() };
            progress.update (position + n);
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
        throw Failure { "cannot move the result to " + options.output.getFullPathName() };
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        render (parse (args));
        return 0;
    }
    catch (const Failure& failure)
    {
        std::fprintf (stderr, "gnarlbox-render: %s\n", failure.message.toRawUTF8());
        return 1;
    }
}
