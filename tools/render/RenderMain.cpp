// gnarlbox-render: runs an audio file through the processor offline, exactly as a host would.
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "StateGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Only the fixed half of the help: helpText() appends the parameter and preset lists that "see
// below" and "IDs below" point to. The defaults quoted here (256, 0, 24) repeat the initial values
// in Options, and the limits are checked in parse(), so a change in either place has to be made
// here too.
constexpr const char* usage =
    R"(usage: gnarlbox-render [options] INPUT OUTPUT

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
)";

// Thrown by value from parsing, checking and rendering alike, and caught in main, which prints the
// message and returns 1. Unwinding runs the destructors on the way out, and that is how a
// half-written temporary file gets removed.
struct Failure
{
    juce::String message;
};

// What parse() hands to render(). Parameter IDs and values stay as raw text here, because checking
// them needs a processor, which render() builds later.
struct Options
{
    // A default-constructed state means that no --state was given; render() compares it with
    // juce::File() to find out.
    juce::File input, output, state;
    // Zero-based, so index 0 is a real preset and only an empty optional means "none chosen".
    std::optional<int> preset;
    // A list of pairs rather than a map: the command-line order is kept, and an ID given twice is
    // applied twice, the later value last.
    std::vector<std::pair<juce::String, juce::String>> sets;
    bool caged = false;
    int blockSize = 256;
    double tailSeconds = 0.0;
    int bits = 24;
};

//==============================================================================
// The temporary output file is removed on SIGINT, SIGTERM and SIGHUP too. The handler may only make
// async-signal-safe calls, so the path is prepared beforehand; then the signal is raised again with
// its default action, so the caller still sees how the program ended.
char pendingPath[PATH_MAX + 1];
// volatile sig_atomic_t is the type a handler may read while the main code writes it. It becomes 1
// only after pendingPath holds a complete path.
volatile std::sig_atomic_t pendingArmed = 0;
constexpr int removalSignals[] = { SIGINT, SIGTERM, SIGHUP };

// The signal being handled is blocked until the handler returns, so the raised one stays pending
// until then and its default action ends the process. A shell therefore sees a SIGTERM as status
// 143 (128 + 15), not as an ordinary exit.
void removePendingAndRaise (int signalNumber)
{
    if (pendingArmed != 0)
        unlink (pendingPath);

    // The default action must be back in place before raise(), or the raised signal would enter
    // this handler again.
    signal (signalNumber, SIG_DFL);
    raise (signalNumber);
}

void installSignalHandlers()
{
    // The empty braces zero the whole structure, so no flags are set and sa_handler, not
    // sa_sigaction, is the member in use.
    struct sigaction action
    {
    };
    action.sa_handler = removePendingAndRaise;
    sigemptyset (&action.sa_mask);
    // All three signals go into the mask before any handler is installed, so a SIGTERM arriving
    // during the SIGINT handler waits.
    for (const auto s : removalSignals)
        sigaddset (&action.sa_mask, s); // one removal at a time
    for (const auto s : removalSignals)
    {
        // A signal ignored at start (a background job's SIGINT) stays ignored.
        struct sigaction previous
        {
        };
        // With a null new action sigaction only reports the current one, so it can be inspected
        // without a moment in which it is changed.
        if (sigaction (s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction (s, &action, nullptr);
    }

    // Past a file-size limit a write should fail with EFBIG and be reported, not kill the program.
    signal (SIGXFSZ, SIG_IGN);
}

// The hidden file a render is written to beside its target, renamed onto the target at the end so a
// failed render leaves no complete-looking file. It is removed on every failure, and the signal handler
// removes it until then.
class TemporaryOutput
{
public:
    // Builds a name such as ".song_temp1a2b3c.wav" for "song.wav". It must be in the target's own
    // folder, because rename() cannot move a file between file systems. The constructor only
    // chooses and registers the name; CheckedFileOutput creates the file.
    explicit TemporaryOutput (const juce::File& targetFile) :
        target (targetFile),
        file (targetFile.getSiblingFile ("." + targetFile.getFileNameWithoutExtension() + "_temp"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                         + targetFile.getFileExtension()))
    {
        const auto path = file.getFullPathName().toStdString();
        // ">=" leaves room for the terminating zero. A throw here comes before arming and before a
        // file exists, so there is nothing to clean up, and the destructor of a half-built object
        // does not run.
        if (path.size() >= sizeof (pendingPath))
            throw Failure { "output path too long: " + target.getFullPathName() };
        // The extra byte copies the terminating zero. Arming follows the copy, so the handler
        // cannot see a partly written path.
        std::memcpy (pendingPath, path.c_str(), path.size() + 1);
        pendingArmed = 1;
    }

    // Unlinks first and disarms last, so a signal in between still finds the path registered. If
    // the file was never created, unlink just fails and its result is ignored.
    ~TemporaryOutput()
    {
        if (! committed)
            unlink (pendingPath);
        pendingArmed = 0;
    }

    const juce::File& getFile() const { return file; }

    // Replaces the target in one step.
    void commit()
    {
        // Call this only once the stream is closed and its outcome checked. If the rename fails,
        // committed stays false and the destructor removes the temporary file.
        if (std::rename (pendingPath, target.getFullPathName().toRawUTF8()) != 0)
            throw Failure { "cannot move the result to " + target.getFullPathName() + ": "
                            + juce::String (std::strerror (errno)) };
        committed = true;
    }

    // A copy would unlink the same path a second time. pendingPath is also a single global, so
    // only one of these objects may exist at a time.
    TemporaryOutput (const TemporaryOutput&) = delete;
    TemporaryOutput& operator= (const TemporaryOutput&) = delete;

private:
    // Members are initialised in this order, so target has to stay ahead of file.
    juce::File target, file;
    bool committed = false;
};

//==============================================================================
// An output file that reports every failure. JUCE's FileOutputStream takes a short write for success
// and its writers ignore the result of their last flush, so a full disk could pass for a finished file.
// The first error of any write, seek, flush, sync or close, or a size on disk other than what was
// written, lands in outcome when the stream is destroyed (the writer owns and destroys it).
class CheckedFileOutput final : public juce::OutputStream
{
public:
    // The "x" mode makes fopen fail if the name already exists, so a file that happens to have the
    // random name is not overwritten. A failed open does not throw: the caller asks openedOk().
    CheckedFileOutput (const juce::File& f, juce::String& outcomeToSet) :
        target (f), outcome (outcomeToSet), file (std::fopen (f.getFullPathName().toRawUTF8(), "wbx"))
    {
        if (file == nullptr)
            fail ("cannot create the file");
    }

    // Flushing moves stdio's buffer to the system, fsync moves it on to the disk, and closing
    // comes last. Sync is skipped after a failed flush, but the close is attempted either way so
    // that the descriptor is released.
    ~CheckedFileOutput() override
    {
        if (file != nullptr)
        {
            if (std::fflush (file) != 0)
                fail ("flush failed");
            else if (fsync (fileno (file)) != 0)
                fail ("sync failed");
            if (std::fclose (file) != 0)
                fail ("close failed");
        }

        struct stat info
        {
        };
        // The size is read after the close, when no buffered bytes can still change it. Both
        // checks are skipped once an error is known, so the first cause is the one reported.
        if (error.isEmpty() && stat (target.getFullPathName().toRawUTF8(), &info) != 0)
            fail ("cannot check the written file");
        // Compared with end, not position: rewriting a header moves position back. After 1000
        // bytes, a seek to 0 and a 44-byte header, position is 44 but end is still 1000.
        if (error.isEmpty() && (juce::int64) info.st_size != end)
            error = "the file holds " + juce::String ((juce::int64) info.st_size) + " bytes instead of "
                    + juce::String (end);

        // Assigned on success as well, so an empty string in outcome means that everything was
        // written. It holds nothing meaningful before the stream is destroyed.
        outcome = error;
    }

    bool openedOk() const { return file != nullptr; }
    // The fallback text covers a writer that returns false although no call on this stream has
    // failed.
    juce::String firstError() const { return error.isEmpty() ? "the writer failed" : error; }

    juce::int64 getPosition() override { return position; }

    // Once an error is recorded, seeks and writes are refused, so nothing more is added to a file
    // that is already incomplete.
    bool setPosition (juce::int64 newPosition) override
    {
        if (file == nullptr || ! error.isEmpty())
            return false;
        if (std::fflush (file) != 0) // so that a failure of the buffered data counts as a write error
            return fail ("write failed");
        if (fseeko (file, (off_t) newPosition, SEEK_SET) != 0)
            return fail ("seek failed");
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (file == nullptr || ! error.isEmpty())
            return false;
        // fwrite returns the number of bytes taken; anything less than asked for counts as a
        // failure, not as a partial success.
        if (std::fwrite (data, 1, numBytes, file) != numBytes)
            return fail ("write failed");
        position += (juce::int64) numBytes;
        // The furthest byte ever written, which a seek back followed by a rewrite must not reduce.
        end = std::max (end, position);
        return true;
    }

    // The interface returns nothing here, so a failure is kept in error and shows up in the next
    // write or in outcome.
    void flush() override
    {
        if (file != nullptr && error.isEmpty() && std::fflush (file) != 0)
            fail ("flush failed");
    }

private:
    // Reads errno, so it must be called straight after the failing call. It returns false so that
    // callers can write "return fail (...)", and it keeps an error that is already recorded.
    bool fail (const char* what)
    {
        if (error.isEmpty())
            error = juce::String (what) + ": " + juce::String (std::strerror (errno));
        return false;
    }

    juce::File target;
    // Refers to the caller's string, which the destructor writes to, so that string must outlive
    // the stream.
    juce::String& outcome;
    std::FILE* file;
    juce::String error;
    juce::int64 position = 0, end = 0;
};

//==============================================================================
// The input file, with a record of whether a read came back short or failed. JUCE's WAV and AIFF
// readers fill whatever the file does not hold with silence and still report success.
class CheckedInput final : public juce::InputStream
{
public:
    explicit CheckedInput (const juce::File& file) : source (file) {}

    bool openedOk() const { return source.openedOk(); }
    juce::Result status() const { return source.getStatus(); }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source.setPosition (newPosition); }

    // Reading exactly up to the end of the file does not set the flag; asking for one byte more
    // does. The flag is sticky, so one test after a reader call covers all the reads it made.
    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto got = source.read (destBuffer, maxBytesToRead);
        if (got < maxBytesToRead)
            shortRead = true;
        return got;
    }

    // Set by a read that got fewer bytes than it asked for; the caller clears it after the header.
    bool shortRead = false;

private:
    juce::FileInputStream source;
};

//==============================================================================
// Parses a whole string as a number; trailing text is an error.
std::optional<double> parseNumber (const juce::String& text)
{
    // Surrounding spaces are dropped, and text with nothing left is no number.
    const auto s = text.trim().toStdString();
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const auto value = std::strtod (s.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12abc" leaves end at "a" and is
    // refused. The isfinite test turns away "inf", "nan" and numbers too large for a double, such
    // as "1e999".
    if (end == nullptr || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// floor (v) is never above a finite v, so not below it means equal.
bool isWhole (double v) { return std::floor (v) >= v; }

int presetIndex (const juce::String& text)
{
    // A number is tried before the names: "3" gives index 2, and "2.0" passes as whole and gives
    // 1. "2.5" and "0" fall through to the name search and end in the failure below. The range is
    // tested before the cast to int, which is undefined for values that do not fit.
    if (const auto number = parseNumber (text))
        if (isWhole (*number) && *number >= 1 && *number <= FuzzProcessor::numPresets)
            return (int) *number - 1;

    for (int i = 0; i < FuzzProcessor::numPresets; ++i)
        if (text.trim().equalsIgnoreCase (factoryPresets[(size_t) i].name))
            return i;

    juce::StringArray names;
    for (const auto& preset : factoryPresets)
        names.add (preset.name);
    throw Failure { "unknown preset \"" + text + "\" (choose 1-6 or one of: " + names.joinIntoString (", ") + ")" };
}

juce::String parameterIds()
{
    juce::StringArray ids;
    for (int i = 0; i < FuzzProcessor::numParameters; ++i)
        ids.add (FuzzProcessor::id (i));
    return ids.joinIntoString (", ");
}

// What --set takes for a parameter, in words.
juce::String accepted (const juce::RangedAudioParameter& parameter)
{
    // Four choices read "or 0-3", since the index is accepted as well as the name. Choices and
    // switches are recognised before the range is used, because they would otherwise be described
    // as plain numbers.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->choices.joinIntoString (", ") + " or 0-" + juce::String (choice->choices.size() - 1);
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "on or off (also true/false, 1/0)";

    const auto& range = parameter.getNormalisableRange();
    // An interval of 1 or more is what parameterValue() takes to mean "whole numbers only"; the
    // two tests must agree.
    return juce::String (range.interval >= 1.0f ? "a whole number" : "a number") + " from " + juce::String (range.start)
           + " to " + juce::String (range.end);
}

juce::String defaultText (const juce::RangedAudioParameter& parameter)
{
    // getDefaultValue() is normalised to 0..1, so it is converted to the parameter's own units
    // first. For a choice that gives the index as a float, hence the rounding before the lookup.
    const auto value = parameter.convertFrom0to1 (parameter.getDefaultValue());
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->choices[juce::roundToInt (value)];
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value > 0.5f ? "on" : "off";
    return juce::String (value);
}

// The usage, then every parameter and preset from the processor's own tables.
juce::String helpText()
{
    // Built only to read its parameter table. JUCE has to be initialised by then, which main does
    // before it calls parse().
    FuzzProcessor processor;
    juce::String text (usage);
    text << "\nparameters for --set (ID, name, accepted values, default):\n";
    for (int i = 0; i < FuzzProcessor::numParameters; ++i)
    {
        const auto* parameter = processor.parameterTree.getParameter (FuzzProcessor::id (i));
        // The padding lines up the columns: 9 characters for the ID and 17 for the name.
        text << "  " << juce::String (FuzzProcessor::id (i)).paddedRight (' ', 9)
             << parameter->getName (32).paddedRight (' ', 17) << accepted (*parameter) << " ["
             << defaultText (*parameter) << "]\n";
    }
    text << "  (engage is on unless --caged; the cc IDs take MIDI codes: 0-127 a controller, 128-255\n"
            "   note + 128, -1 none)\n";

    text << "\nfactory presets for --preset:\n";
    for (int i = 0; i < FuzzProcessor::numPresets; ++i)
        text << "  " << (i + 1) << "  " << factoryPresets[(size_t) i].name << "\n";
    return text;
}

// Goes through the arguments once, from left to right, and the first bad one throws. Presets and
// numbers are checked on the spot, while --set is only split; its ID and value are checked in
// applyControls(). --help ends the program as soon as it is reached, so arguments after it are not
// looked at.
Options parse (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Captures i by reference and moves it on, so the loop does not read the value as an
        // argument of its own. It must be called once per option, which is why the branches below
        // keep its result. A value may start with "-": "--tail -5" reaches the range check.
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw Failure { arg + " needs a value" };
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            std::fputs (helpText().toRawUTF8(), stdout);
            std::exit (0);
        }
        else if (arg == "--preset")
            options.preset = presetIndex (value());
        else if (arg == "--set")
        {
            const auto assignment = value();
            if (! assignment.containsChar ('='))
                throw Failure { "--set takes ID=VALUE, got \"" + assignment + "\"" };
            // Splits at the first "=" only, so "output=-12" gives "output" and "-12", and a
            // further "=" stays in the value.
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
            // The range test comes before the cast to int below. "1e3" is accepted as 1000; 0 and
            // 2.5 are refused.
            if (! n || ! isWhole (*n) || *n < 1 || *n > 65536)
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
            // Compared as text, so "24.0" is refused and getIntValue() below can only yield one of
            // the three sizes.
            if (text != "16" && text != "24" && text != "32")
                throw Failure { "--bits takes 16, 24 or 32, got \"" + text + "\"" };
            options.bits = text.getIntValue();
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw Failure { "unknown option " + arg + " (see --help)" };
        else
            positional.add (arg);
    }

    // Counted after the loop, so options may stand before, between or after the two files. A lone
    // "-" counts as a file name, since the option test asks for more than one character.
    if (positional.size() != 2)
        throw Failure { "expected an input and an output file (see --help)" };

    // getChildFile() resolves a relative path against the working directory and takes an absolute
    // one as it is.
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return options;
}

// A value in the parameter's own units: a number within its range, a choice by name, or on/off.
float parameterValue (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto isChoice = dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr;
    const auto isSwitch = dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr;

    // Names come first; the index found is already the value in the parameter's own units. Text
    // that matches no name goes on to the number path, so "2" selects the third choice.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        for (int i = 0; i < choice->choices.size(); ++i)
            if (text.equalsIgnoreCase (choice->choices[i]))
                return (float) i;

    // Only the words are handled here. "1" and "0" go on to the number path below.
    if (isSwitch)
    {
        if (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("true"))
            return 1.0f;
        if (text.equalsIgnoreCase ("off") || text.equalsIgnoreCase ("false"))
            return 0.0f;
    }

    const auto id = parameter.getParameterID();
    const auto takes = "; " + id + " takes " + accepted (parameter);
    const auto number = parseNumber (text);
    const auto& range = parameter.getNormalisableRange();
    if (! number)
        throw Failure { "value \"" + text + "\" for " + id
                        + (isChoice || isSwitch ? " is not accepted" : " is not a number") + takes };
    // Both ends of the range are allowed.
    if (*number < range.start || *number > range.end)
        throw Failure { "value " + text + " for " + id + " is outside " + juce::String (range.start) + " to "
                        + juce::String (range.end) + takes };
    if (range.interval >= 1.0f && ! isWhole (*number))
        throw Failure { "value " + text + " for " + id + " must be a whole number" + takes };
    return (float) *number;
}

// setStateInformation() returns nothing, so the file is checked here first and a wrong one ends
// the render with a message.
void loadState (FuzzProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.existsAsFile() || ! file.loadFileAsData (block))
        throw Failure { "cannot read state file " + file.getFullPathName() };

    // The raw bytes must pass the guard before they are parsed as XML; a refusal leaves xml null,
    // which the next test treats like any other foreign file.
    const auto xml = StateGuard::looksLikeOwnState (block.getData(), (int) block.getSize(), "GNARLBOX")
                         ? juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())
                         : nullptr;
    if (xml == nullptr || ! xml->hasTagName ("GNARLBOX"))
        throw Failure { "not a Gnarlbox state file: " + file.getFullPathName() };

    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// The order decides who wins: the preset first, then engage, then each --set. A "--set engage=off"
// therefore overrides the engage value set from --caged.
void applyControls (FuzzProcessor& processor, const Options& options)
{
    if (options.preset)
        processor.preset (*options.preset);

    processor.set ("engage", options.caged ? 0.0f : 1.0f);

    for (const auto& [parameterId, text] : options.sets)
    {
        // Null for an unknown ID, so it is tested before the parameter is used.
        auto* parameter = processor.parameterTree.getParameter (parameterId);
        if (parameter == nullptr)
            throw Failure { "unknown parameter ID \"" + parameterId + "\" (IDs: " + parameterIds() + ")" };
        processor.set (parameterId, parameterValue (*parameter, text));
    }
}

// Goes by the extension alone, in upper or lower case. render() calls this before it creates the
// temporary file, so a bad name leaves nothing behind.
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

//==============================================================================
struct Input
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    // Valid only as long as reader lives; it gives access to shortRead and the read status, which
    // the reader itself does not pass on.
    CheckedInput* stream = nullptr; // owned by the reader
    bool compressed = false;        // FLAC: short reads at the end of the file are normal
};

// Opens the input with the format its extension names, as JUCE's AudioFormatManager would.
Input openInput (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A format that claims the extension but cannot read the contents is passed over, and the next
    // one gets a fresh stream from the start of the file.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<CheckedInput> (file);
        if (! stream->openedOk())
            throw Failure { "cannot open " + file.getFullPathName() + ": " + stream->status().getErrorMessage() };

        Input input;
        input.stream = stream.get();
        // "false" tells JUCE not to delete the stream on failure; the unique_ptr does that. On
        // success the reader owns it, so the release below prevents a second delete.
        input.reader.reset (format->createReaderFor (stream.get(), false));
        if (input.reader == nullptr)
            continue;

        stream.release(); // the reader owns it now
        // Reading the header may run into the end of a small file. Clearing the flag here makes it
        // speak for the audio data only.
        input.stream->shortRead = false;
        input.compressed = dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr;
        return input;
    }

    throw Failure { "cannot read audio from " + file.getFullPathName() };
}

// JUCE's FLAC reader ignores decoding errors and fills what it could not decode with silence, so the
// file is decoded once beforehand with libFLAC: an error, a frame failing its checksum, a wrong MD5
// signature or fewer samples than the stream declares make it unusable.
const std::pair<FLAC__StreamDecoderErrorStatus, const char*> flacErrorTexts[] = {
    { FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC, "lost sync (garbled or cut off)" },
    { FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER, "a bad frame header" },
    { FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH, "a frame fails its checksum" },
    { FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM, "unparseable data" },
};

// Decodes the whole file and discards the audio, keeping only a sample count and the first error.
// The callbacks are C function pointers, so the lambdas capture nothing and reach Check through
// the void pointer.
void checkFlac (const juce::File& file, juce::int64 declaredLength)
{
    struct Check
    {
        juce::String error;
        juce::int64 samples = 0;
    };

    const auto onFrame = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* c)
    {
        // blocksize counts samples per channel, the same unit as declaredLength.
        static_cast<Check*> (c)->samples += (juce::int64) frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto onError = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* c)
    {
        auto& check = *static_cast<Check*> (c);
        // Only the first error is kept, with the number of samples decoded before it. The
        // library's own text is used for a status that the table does not list.
        if (check.error.isNotEmpty())
            return;
        check.error = FLAC__StreamDecoderErrorStatusString[status];
        for (const auto& [code, text] : flacErrorTexts)
            if (code == status)
                check.error = text;
        check.error << " after sample " << juce::String (check.samples);
    };

    Check check;
    // The deleter frees the decoder on each of the throws below.
    std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(),
                                                                                           FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        throw Failure { "out of memory" };
    // Has to be set before the decoder is initialised.
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    if (FLAC__stream_decoder_init_file (
            decoder.get(), file.getFullPathName().toRawUTF8(), onFrame, nullptr, onError, &check)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw Failure { "cannot read audio from " + file.getFullPathName() };

    const auto decoded = FLAC__stream_decoder_process_until_end_of_stream (decoder.get()) != 0;
    // The state must be read before finish(), which resets the decoder. finish() is also the call
    // that compares the MD5 signature, so these three lines cannot change places.
    const auto state = FLAC__stream_decoder_get_state (decoder.get());
    const auto signatureMatches = FLAC__stream_decoder_finish (decoder.get()) != 0;

    if (check.error.isEmpty() && (! decoded || state != FLAC__STREAM_DECODER_END_OF_STREAM))
        check.error = FLAC__StreamDecoderStateString[state];
    // Tested before the signature, because a stream that stops early would fail that as well:
    // 470000 samples out of a declared 480000 are reported as an early end, not as an MD5
    // mismatch.
    if (check.error.isEmpty() && check.samples < declaredLength)
        throw Failure { "input ends early: " + file.getFullPathName() + " declares " + juce::String (declaredLength)
                        + " samples but holds " + juce::String (check.samples) };
    if (check.error.isEmpty() && ! signatureMatches)
        check.error = "the decoded audio does not match its MD5 signature";
    if (check.error.isNotEmpty())
        throw Failure { "damaged FLAC data in " + file.getFullPathName() + ": " + check.error };
}

// Draws only when stderr is a terminal, so redirected output gets no progress lines. The
// destructor ends the line, also while a Failure unwinds, so that main's message starts on a line
// of its own.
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
        // Multiplies before dividing, since this is integer arithmetic: 12345 of 48000 gives 25,
        // where dividing first would give 0.
        const auto percent = total > 0 ? (int) (100 * done / total) : 100;
        // Redraws only when the whole percentage changes, not for each block.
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

// Checks the input, the format and the settings before it creates anything, then renders into a
// temporary file and renames it as the last step. A throw at any point before the rename leaves an
// existing output file as it was.
void render (const Options& options)
{
    if (! options.input.existsAsFile())
        throw Failure { "no such input file: " + options.input.getFullPathName() };

    auto input = openInput (options.input);
    auto& reader = *input.reader;

    // WAV and AIFF hold the channel count in 16 bits, which JUCE reads as signed: 65535 arrives as 2^32 - 1.
    const auto channelField = reader.numChannels > 0xffffu ? (reader.numChannels & 0xffffu) : reader.numChannels;
    if (channelField < 1 || channelField > 2)
        throw Failure { "input has " + juce::String (channelField) + " channels; mono or stereo only" };
    const auto channels = (int) channelField;
    const auto rate = reader.sampleRate;
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (! (rate >= 8000.0 && rate <= 768000.0))
        throw Failure { "input sample rate " + juce::String (rate) + " Hz is not supported" };

    const auto inputLength = reader.lengthInSamples;
    const auto fileSize = options.input.getSize();
    // Ten seconds of 16-bit stereo at 48000 Hz need 480000 * 2 * 2 = 1920000 bytes, so a smaller
    // file cannot hold them. Doubles keep a huge declared length from overflowing. FLAC is exempt
    // because it is compressed; checkFlac() counts its samples instead.
    const auto declaredBytes = (double) inputLength * channels * (reader.bitsPerSample / 8);
    if (inputLength < 0 || (! input.compressed && declaredBytes > (double) fileSize))
        throw Failure { "input ends early: " + options.input.getFullPathName() + " declares "
                        + juce::String (inputLength) + " samples, more than its " + juce::String (fileSize)
                        + " bytes can hold" };
    if (input.compressed)
        checkFlac (options.input, inputLength);

    auto outputFormat = formatFor (options.output);
    // Depends on the output format, so parse() could not check it.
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

    // The block size is an upper limit for the processor: the last block may be shorter, and a
    // restored state is followed by an empty one.
    processor.setRateAndBufferSizeDetails (rate, options.blockSize);
    processor.prepareToPlay (rate, options.blockSize);

    if (options.state != juce::File())
    {
        // A restored state asks the next block to reset and disengage: let an empty block take that first.
        loadState (processor, options.state);
        // No samples, but the right number of channels for the layout set above.
        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;
        processor.processBlock (empty, midi);
    }
    // Must follow the empty block: the reset and disengage that a restored state asks for would
    // otherwise undo the engage value set here.
    applyControls (processor, options);

    if (options.output.isDirectory())
        throw Failure { "output is a folder: " + options.output.getFullPathName() };
    if (! options.output.getParentDirectory().isDirectory())
        throw Failure { "output folder does not exist: " + options.output.getParentDirectory().getFullPathName() };

    // Declared outside the block below so that it outlives the writer: the file is closed before
    // it is renamed or removed. The same goes for writeOutcome, which the stream fills in as it is
    // destroyed.
    TemporaryOutput temp (options.output);
    juce::String writeOutcome;
    {
        auto checked = std::make_unique<CheckedFileOutput> (temp.getFile(), writeOutcome);
        if (! checked->openedOk())
            throw Failure { "cannot write " + options.output.getFullPathName() };
        // Taken before release(), because the writer accepts only a plain OutputStream and
        // firstError() is needed later.
        auto& checkedStream = *checked; // lives as long as the writer
        std::unique_ptr<juce::OutputStream> stream (checked.release());

        auto writer = JuceCompat::createWriterFor (*outputFormat, stream, rate, channels, options.bits);
        if (writer == nullptr)
            throw Failure { "cannot write " + outputFormat->getFormatName() + " to "
                            + options.output.getFullPathName() };

        // The tail is in seconds and rounded to the nearest sample: 0.5 at 44100 Hz adds 22050.
        const auto total = inputLength + (juce::int64) std::llround (options.tailSeconds * rate);
        juce::AudioBuffer<float> buffer (channels, options.blockSize);
        juce::MidiBuffer midi;
        Progress progress (total);

        for (juce::int64 position = 0; position < total; position += options.blockSize)
        {
            // With 1000 samples in all and blocks of 256, the blocks are 256, 256, 256 and 232.
            const auto n = (int) std::min<juce::int64> (options.blockSize, total - position);
            // The last argument keeps the allocated memory when the final block is smaller.
            buffer.setSize (channels, n, false, false, true);
            // The buffer still holds the previous output. Clearing it supplies the silence of the
            // tail and of the rest of a block in which the input ends.
            buffer.clear();
            if (position < inputLength)
            {
                // With 300 input samples and a block of 256 at position 256, 44 samples come from
                // the file and the rest stays silent.
                const auto fromFile = (int) std::min<juce::int64> (n, inputLength - position);
                // The stream's own status is checked as well, because a reader can return success
                // after a failed read.
                if (! reader.read (&buffer, 0, fromFile, position, true, channels > 1)
                    || input.stream->status().failed())
                    throw Failure { "read error in " + options.input.getFullPathName() + ": "
                                    + input.stream->status().getErrorMessage() };
                if (input.stream->shortRead && ! input.compressed)
                    throw Failure { "input ends early: " + options.input.getFullPathName() + " declares "
                                    + juce::String (inputLength) + " samples, the data stops before sample "
                                    + juce::String (position + fromFile) };
            }

            // Works in place: the same buffer goes in as input and comes out as the samples to
            // write.
            processor.processBlock (buffer, midi);

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                throw Failure { "write error on " + options.output.getFullPathName() + ": "
                                + checkedStream.firstError() };
            progress.update (position + n);
        }
    } // the writer finishes the file and closes the stream here

    // Can be tested only here. Finishing the header, flushing and closing happen while the writer
    // is destroyed, and an error in any of them appears only in writeOutcome.
    if (writeOutcome.isNotEmpty())
        throw Failure { "write error on " + options.output.getFullPathName() + ": " + writeOutcome };

    temp.commit();
}
} // namespace

// Installs the handlers first, so they are in place before a temporary file can exist. JUCE is
// initialised before parse(), since --help and render() both build a processor.
int main (int argc, char** argv)
{
    installSignalHandlers();
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    // Starts at 1 to leave out the program name.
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
