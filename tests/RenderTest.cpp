// Runs the gnarlbox-render program as a user would and checks its files and errors.
#include "AudioFileBytes.h"
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

// Under coreutils' timeout: reading the output would wait for ever on a program that hangs.
Run runCommand (const juce::StringArray& command, int timeoutSeconds = 60)
{
    juce::StringArray limited { "timeout", "-k", "5", juce::String (timeoutSeconds) };
    limited.addArray (command);
    juce::ChildProcess process;
    if (! process.start (limited, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command.joinIntoString (" ") };
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    const auto code = (int) process.getExitCode();
    if (code == 124 || code == 137)
        return { -2, "still running after " + juce::String (timeoutSeconds) + " s: " + text };
    return { code, text };
}

Run runRender (const juce::StringArray& args)
{
    juce::StringArray command { GNARLBOX_RENDER_PATH };
    command.addArray (args);
    return runCommand (command);
}

// The renderer under a file-size limit of kilobytes (bash counts ulimit -f in 1024-byte blocks), which
// stands in for a full disk: a write past it fails with EFBIG.
Run runRenderWithFileLimit (juce::int64 kilobytes, const juce::StringArray& args)
{
    juce::StringArray command {
        "/bin/bash", "-c", "ulimit -f " + juce::String (kilobytes) + " && exec \"$0\" \"$@\"", GNARLBOX_RENDER_PATH
    };
    command.addArray (args);
    return runCommand (command);
}

// A test signal in the format the file's extension names.
void writeAudio (const juce::File& file, int channels, double rate, int samples, int bits = 24)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const auto t = (float) i / (float) rate;
            buffer.setSample (
                c, i, 0.6f * std::exp (-3.0f * t) * std::sin (2.0f * 3.14159265f * (110.0f + 55.0f * (float) c) * t));
        }

    file.deleteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    auto writer = JuceCompat::createWriterFor (*format, stream, rate, channels, bits);
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, samples));
}

void writeWav (const juce::File& file, int channels, double rate, int samples)
{
    writeAudio (file, channels, rate, samples);
}

juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return buffer;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("gnarlbox-render");
        ASSERT_TRUE (folder.createDirectory());
        monoInput = folder.getChildFile ("di mono.wav");
        stereoInput = folder.getChildFile ("di-stereo.wav");
        writeWav (monoInput, 1, 48000.0, 24000);
        writeWav (stereoInput, 2, 44100.0, 22050);
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    juce::File folder, monoInput, stereoInput;
};
} // namespace

TEST_F (RenderTool, RendersLikeAHost)
{
    // Caged, the dry signal comes back bit for bit (in a float file), with the tail appended as silence.
    auto run = runRender ({ monoInput.getFullPathName(),
                            path ("dry.wav"),
                            "--caged",
                            "--tail",
                            "0.25",
                            "--block",
                            "100",
                            "--bits",
                            "32" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto input = readAudio (monoInput);
    double rate = 0;
    const auto dry = readAudio (folder.getChildFile ("dry.wav"), &rate);
    ASSERT_EQ (dry.getNumChannels(), 1);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (dry.getNumSamples(), 24000 + 12000);
    for (int i = 0; i < 24000; ++i)
        ASSERT_EQ (dry.getSample (0, i), input.getSample (0, i)) << "sample " << i;
    for (int i = 24000; i < dry.getNumSamples(); ++i)
        ASSERT_EQ (dry.getSample (0, i), 0.0f);

    // Engaged with a preset and settings: stereo in, stereo FLAC out, changed and within full scale.
    run = runRender ({ stereoInput.getFullPathName(),
                       path ("wet.flac"),
                       "--preset",
                       "Insect parliament",
                       "--set",
                       "output=-6",
                       "--set",
                       "mode=Blackout",
                       "--bits",
                       "16" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto wet = readAudio (folder.getChildFile ("wet.flac"), &rate);
    const auto stereo = readAudio (stereoInput);
    ASSERT_EQ (wet.getNumChannels(), 2);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (wet.getNumSamples(), stereo.getNumSamples());
    double difference = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < wet.getNumSamples(); ++i)
        {
            ASSERT_LE (std::abs (wet.getSample (c, i)), 1.0f);
            difference += std::abs (wet.getSample (c, i) - stereo.getSample (c, i));
        }
    EXPECT_GT (difference / wet.getNumSamples(), 1.0e-3) << "the effect was engaged";

    // Nothing but the two results was left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 4);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST_F (RenderTool, StartsFromASavedState)
{
    FuzzProcessor source;
    source.set ("mix", 0.0f); // dry even while engaged
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto stateFile = folder.getChildFile ("dry-mix.state");
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));

    const auto run =
        runRender ({ monoInput.getFullPathName(), path ("out.wav"), "--state", stateFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto input = readAudio (monoInput);
    const auto out = readAudio (folder.getChildFile ("out.wav"));
    ASSERT_EQ (out.getNumSamples(), input.getNumSamples());
    // mix 0 from the state leaves the engaged signal dry once the controls have glided there from
    // their defaults (7 ms time constant), within 24-bit rounding.
    for (int i = 4800; i < out.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), input.getSample (0, i), 1.0e-5f) << "sample " << i;
    EXPECT_GT (std::abs (out.getSample (0, 200) - input.getSample (0, 200)), 1.0e-5f) << "engaged, not caged";
}

namespace
{
struct RenderError
{
    const char* name;
    std::vector<const char*> args; // "IN" is the mono input, "OUT" an output path in the folder
    const char* says;
};

void PrintTo (const RenderError& e, std::ostream* os) { *os << e.name; }
} // namespace

class RenderErrors : public RenderTool, public ::testing::WithParamInterface<RenderError>
{
};

TEST_P (RenderErrors, FailWithOneLineAndLeaveNoFile)
{
    folder.getChildFile ("not-audio.wav").replaceWithText ("hello");
    folder.getChildFile ("not-a-state.bin").replaceWithText ("<GNARLBOX></GNARLBOX>");
    folder.getChildFile ("outdir.wav").createDirectory();
    folder.getChildFile ("outdir.wav/keep").replaceWithText ("a folder in the way");
    // A state file ten times too large to be one, a FIFO nobody writes to, and a state of ours with
    // one value that is no number.
    juce::MemoryBlock big;
    big.setSize (10 << 20, true);
    ASSERT_TRUE (folder.getChildFile ("big.state").replaceWithData (big.getData(), big.getSize()));
    ASSERT_EQ (mkfifo (path ("fifo.state").toRawUTF8(), 0600), 0);
    {
        FuzzProcessor source;
        juce::MemoryBlock state;
        source.getStateInformation (state);
        // The same length, so the block's length field still holds.
        std::string bytes (static_cast<const char*> (state.getData()), state.getSize());
        const std::string from = "id=\"output\" value=\"-9.0\"", to = "id=\"output\" value=\"abcd\"";
        ASSERT_NE (bytes.find (from), std::string::npos);
        bytes.replace (bytes.find (from), from.size(), to);
        ASSERT_TRUE (folder.getChildFile ("abc.state").replaceWithData (bytes.data(), bytes.size()));
    }

    juce::StringArray args;
    for (const auto* arg : GetParam().args)
    {
        const juce::String a (arg);
        if (a == "IN")
            args.add (monoInput.getFullPathName());
        else if (a == "NOTAUDIO")
            args.add (path ("not-audio.wav"));
        else if (a == "NOTSTATE")
            args.add (path ("not-a-state.bin"));
        else if (a == "BIGSTATE" || a == "FIFOSTATE" || a == "ABCSTATE")
            args.add (path ((a.substring (0, a.length() - 5).toLowerCase() + ".state").toRawUTF8()));
        else if (a.startsWith ("OUT"))
            args.add (path (("out" + a.substring (3)).toRawUTF8()));
        else
            args.add (a);
    }

    const auto run = runRender (args);
    EXPECT_TRUE (folder.getChildFile ("outdir.wav/keep").existsAsFile()) << "a folder in the way is never touched";
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.startsWith ("gnarlbox-render: ")) << run.output;
    EXPECT_TRUE (run.output.contains (GetParam().says)) << run.output;
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        EXPECT_FALSE (entry.getFile().getFileName().startsWith ("out")
                      || entry.getFile().getFileName().startsWith (".out"))
            << "left behind: " << entry.getFile().getFileName();
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    RenderErrors,
    ::testing::Values (
        RenderError { "NoArguments", {}, "expected an input and an output" },
        RenderError { "MissingInput", { "nowhere.wav", "OUT.wav" }, "no such input file" },
        RenderError { "UnreadableInput", { "NOTAUDIO", "OUT.wav" }, "cannot read audio from" },
        RenderError { "UnknownPreset", { "IN", "OUT.wav", "--preset", "Loud" }, "unknown preset" },
        RenderError { "PresetOutOfRange", { "IN", "OUT.wav", "--preset", "7" }, "unknown preset" },
        RenderError { "UnknownParameter",
                      { "IN", "OUT.wav", "--set", "drive=0.5" },
                      "unknown parameter ID \"drive\" (IDs: x, y, fuzz, starve, gate, howl, sub, motion, mix, output, "
                      "engage, latch, free, invert, mode, dive, panic, roam, ccX, ccY, ccTouch, ccDive, ccPanic)" },
        RenderError { "SetWithoutEquals", { "IN", "OUT.wav", "--set", "fuzz" }, "ID=VALUE" },
        RenderError { "ValueDoesNotParse",
                      { "IN", "OUT.wav", "--set", "fuzz=lots" },
                      "is not a number; fuzz takes a number from 0 to 1" },
        RenderError { "ValueWithTrailingText", { "IN", "OUT.wav", "--set", "output=-6dB" }, "is not a number" },
        RenderError { "ValueOutOfRange",
                      { "IN", "OUT.wav", "--set", "output=3" },
                      "outside -24 to 0; output takes a number from -24 to 0" },
        RenderError { "AssignmentNotWhole",
                      { "IN", "OUT.wav", "--set", "ccX=1.5" },
                      "must be a whole number; ccX takes a whole number from -1 to 127" },
        RenderError { "UnknownMode",
                      { "IN", "OUT.wav", "--set", "mode=Fuzz" },
                      "value \"Fuzz\" for mode is not accepted; mode takes Velcro, Radio, Swarm, Blackout or 0-3" },
        RenderError { "ModeOutOfRange", { "IN", "OUT.wav", "--set", "mode=4" }, "mode takes Velcro, Radio" },
        RenderError { "SwitchNotOnOrOff",
                      { "IN", "OUT.wav", "--set", "latch=maybe" },
                      "latch takes on or off (also true/false, 1/0)" },
        RenderError { "UnknownOption", { "IN", "OUT.wav", "--louder" }, "unknown option" },
        RenderError { "OptionWithoutValue", { "IN", "OUT.wav", "--block" }, "needs a value" },
        RenderError { "BadBlock", { "IN", "OUT.wav", "--block", "0" }, "--block" },
        RenderError { "BadTail", { "IN", "OUT.wav", "--tail", "-1" }, "--tail" },
        RenderError { "BadBits", { "IN", "OUT.wav", "--bits", "20" }, "--bits" },
        RenderError { "FlacCannotHoldFloat", { "IN", "OUT.flac", "--bits", "32" }, "cannot hold 32-bit" },
        RenderError { "UnknownOutputFormat", { "IN", "OUT.mp3" }, "output format" },
        RenderError { "OutputFolderMissing", { "IN", "OUT/sub/x.wav" }, "output folder does not exist" },
        RenderError { "OutputIsAFolder", { "IN", "OUTdir.wav" }, "output is a folder" },
        RenderError { "OutputCannotBeWritten", { "IN", "/proc/gnarlbox.wav" }, "cannot write" },
        RenderError { "MissingState", { "IN", "OUT.wav", "--state", "nowhere.state" }, "cannot read state file" },
        RenderError { "NotAState", { "IN", "OUT.wav", "--state", "NOTSTATE" }, "not a Gnarlbox state" },
        // Only decimal digits make a block size; only plain decimal numbers make a value.
        RenderError { "BlockInHexadecimal", { "IN", "OUT.wav", "--block", "0x10" }, "--block takes a whole number" },
        RenderError { "BlockWithAnExponent", { "IN", "OUT.wav", "--block", "1e1" }, "--block takes a whole number" },
        RenderError { "BlockWithASign", { "IN", "OUT.wav", "--block", "+16" }, "--block takes a whole number" },
        RenderError { "TailInHexadecimal", { "IN", "OUT.wav", "--tail", "0x10" }, "--tail takes seconds" },
        RenderError { "TailInfinite", { "IN", "OUT.wav", "--tail", "inf" }, "--tail takes seconds" },
        RenderError { "ValueInHexadecimal", { "IN", "OUT.wav", "--set", "ccX=0x10" }, "is not a number; ccX takes" },
        RenderError { "PresetInHexadecimal", { "IN", "OUT.wav", "--preset", "0x1" }, "unknown preset" },
        // A file name that looks like an option is one, unless -- comes first.
        RenderError { "DashNameWithoutDoubleDash", { "-dash.wav", "OUT.wav" }, "unknown option -dash.wav" },
        // A state is a regular file of a few kilobytes; nothing else is read, let alone whole.
        RenderError { "StateIsDevZero", { "IN", "OUT.wav", "--state", "/dev/zero" }, "/dev/zero: not a regular file" },
        RenderError { "StateIsAFifo", { "IN", "OUT.wav", "--state", "FIFOSTATE" }, "fifo.state: not a regular file" },
        RenderError { "StateIsAFolder", { "IN", "OUT.wav", "--state", "/tmp" }, "/tmp: not a regular file" },
        RenderError { "StateTooLarge", { "IN", "OUT.wav", "--state", "BIGSTATE" }, "a state is a few kilobytes" },
        // One value that is no number refuses the state, as the plug-in does.
        RenderError { "StateWithAWordForAValue", { "IN", "OUT.wav", "--state", "ABCSTATE" }, "not a Gnarlbox state" },
        // Failures say the system's reason.
        RenderError { "MissingStateSaysWhy",
                      { "IN", "OUT.wav", "--state", "nowhere.state" },
                      "nowhere.state: No such file or directory" },
        RenderError { "OutputCannotBeWrittenSaysWhy",
                      { "IN", "/proc/gnarlbox.wav" },
                      "cannot write /proc/gnarlbox.wav: No such file or directory" },
        RenderError { "OutputFolderIsAFile", { "IN", "NOTAUDIO/x.wav" }, "output folder does not exist" },
        RenderError { "InputIsAFolder", { "/tmp", "OUT.wav" }, "/tmp is a folder" },
        RenderError { "InputIsADevice", { "/dev/zero", "OUT.wav" }, "/dev/zero: not a regular file" }));

TEST (RenderHelp, ListsEveryParameterModeAndPreset)
{
    const auto run = runRender ({ "--help" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = juce::StringArray::fromLines (run.output);

    // Each parameter on a line of its own that starts with its ID and says what it accepts.
    for (int i = 0; i < FuzzProcessor::numParameters; ++i)
    {
        const juce::String id (FuzzProcessor::id (i));
        int found = 0;
        for (const auto& line : lines)
            if (line.startsWith ("  " + id + " ") && (line.contains (" from ") || line.contains (" or ")))
                ++found;
        EXPECT_EQ (found, 1) << id << "\n" << run.output;
    }
    EXPECT_TRUE (run.output.contains ("Velcro, Radio, Swarm, Blackout or 0-3 [Velcro]")) << run.output;
    for (const auto& preset : factoryPresets)
        EXPECT_TRUE (run.output.contains (preset.name)) << preset.name;
}

//==============================================================================
namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

void writeBytes (const juce::File& file, const void* data, size_t size)
{
    ASSERT_TRUE (file.replaceWithData (data, size));
}

// Offset of a four-character chunk tag in a file's bytes, or -1.
int findTag (const juce::MemoryBlock& block, const char* tag)
{
    const auto* d = static_cast<const char*> (block.getData());
    for (size_t i = 0; i + 4 <= block.getSize(); ++i)
        if (std::memcmp (d + i, tag, 4) == 0)
            return (int) i;
    return -1;
}

void putLittleEndian (juce::MemoryBlock& block, int offset, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        block[(size_t) (offset + i)] = (char) ((value >> (8 * i)) & 0xff);
}

// A damaged input, made from a good mono one in the folder: (good file, damaged file).
using Damage = std::function<void (const juce::File&, const juce::File&)>;

struct DamagedInput
{
    const char* name;
    const char* goodFile; // made by writeAudio: 1 s of mono at 48 kHz
    Damage damage;
    const char* says;
};

void PrintTo (const DamagedInput& d, std::ostream* os) { *os << d.name; }

void cutTo (const juce::File& good, const juce::File& bad, juce::int64 keep)
{
    const auto block = bytesOf (good);
    writeBytes (bad, block.getData(), (size_t) std::min<juce::int64> (keep, (juce::int64) block.getSize()));
}

void writeString (const juce::File& file, const std::string& bytes) { writeBytes (file, bytes.data(), bytes.size()); }

// A damaged input built byte by byte instead of from the good file.
Damage crafted (std::function<std::string()> make)
{
    return [make] (const juce::File&, const juce::File& bad) { writeString (bad, make()); };
}

using namespace audiobytes;

// One second of 16-bit mono at 48 kHz, as the chunks of a WAV or AIFF file.
std::string wavFmt16() { return chunk ("fmt ", wavFormat (1, 1, 48000, 16, 2)); }
std::string wavData16() { return chunk ("data", samples (testValues (16, 48000, 1), 16, 2, false)); }
std::string aiffData16() { return aiffSound (samples (testValues (16, 48000, 1), 16, 2, true)); }

const DamagedInput damagedInputs[] = {
    // Shapes JUCE's readers take and then copy no samples from, or the wrong ones.
    { "WavWithoutDataChunk",
      "good.wav",
      crafted ([] { return riff (wavFmt16() + chunk ("LIST", "INFOabcd")); }),
      "it has no data chunk" },
    { "WavWithOddChunkMissingItsPad",
      "good.wav",
      crafted ([] { return riff (wavFmt16() + chunk ("LIST", "INFOabc", false, false) + wavData16()); }),
      "a chunk of odd size before offset 52 lacks its pad byte" },
    { "WavWithDataBeforeFmt",
      "good.wav",
      crafted ([] { return riff (wavData16() + wavFmt16()); }),
      "the data chunk comes before the fmt chunk" },
    { "WavWithFramesOfTheWrongSize",
      "good.wav",
      crafted ([] { return riff (chunk ("fmt ", wavFormat (1, 1, 48000, 16, 3)) + wavData16()); }),
      "frames of 3 bytes for 1 channels of 16-bit samples" },
    { "WavDataChunkShorterThanItsSamples", // what follows the declared data is no chunk
      "good.wav",
      crafted (
          []
          {
              return riff (
                  wavFmt16()
                  + chunk ("data", samples (testValues (16, 48000, 1), 16, 2, false)).replace (4, 4, le (1000, 4)));
          }),
      "no chunk at offset 1044" },
    { "HalfFloatWav",
      "good.wav",
      crafted ([] { return riff (chunk ("fmt ", wavFormat (3, 1, 48000, 16, 2)) + wavData16()); }),
      "16-bit float WAV is not supported; the renderer reads WAV, RF64 and AIFF with 1- to 32-bit integer" },
    { "DoubleFloatWav",
      "good.wav",
      crafted ([] { return riff (chunk ("fmt ", wavFormat (3, 1, 48000, 64, 8)) + wavData16()); }),
      "64-bit float WAV is not supported" },
    { "MuLawWav",
      "good.wav",
      crafted ([] { return riff (chunk ("fmt ", wavFormat (7, 1, 8000, 8, 1)) + wavData16()); }),
      "\xc2\xb5-law WAV is not supported" },
    { "ALawWav",
      "good.wav",
      crafted ([] { return riff (chunk ("fmt ", wavFormat (6, 1, 8000, 8, 1)) + wavData16()); }),
      "A-law WAV is not supported" },
    { "AdpcmWav",
      "good.wav",
      crafted ([] { return riff (chunk ("fmt ", wavFormat (0x11, 1, 48000, 4, 256)) + wavData16()); }),
      "IMA ADPCM WAV is not supported" },
    { "Wave64",
      "good.wav",
      crafted (
          [] {
              return std::string ("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16) + std::string (64, '\0');
          }),
      "Sony Wave64 (W64) is not supported" },
    { "ExtensibleWavWith4610Channels",
      "good.wav",
      crafted ([] { return riff (chunk ("fmt ", wavExtensibleFormat (4610, 48000, 16, 16)) + wavData16()); }),
      "input has 4610 channels; mono or stereo only" },
    { "ExtensibleWavOfAnUnknownKind",
      "good.wav",
      crafted (
          []
          {
              auto format = wavExtensibleFormat (1, 48000, 16, 16);
              format[30] = 0x11; // a subformat GUID of no known kind
              return riff (chunk ("fmt ", format) + wavData16());
          }),
      "a WAV file with an unknown extensible sample format is not supported" },
    { "AiffWith64BitSamples",
      "good.aiff",
      crafted ([] { return form (aiffCommon (1, 48000, 64, 48000) + aiffData16()); }),
      "64-bit AIFF is not supported" },
    { "AiffWith12BitSamplesIn16BitSlotsDeclaringTooMany", // 12-bit is read; more frames than its data are not
      "good.aiff",
      crafted ([] { return form (aiffCommon (1, 96000, 12, 48000) + aiffData16() + chunk ("ANNO", "hello!", true)); }),
      "declares 96000 samples, its sound data holds 48000" },
    { "AiffWith29728BitSamples", // JUCE's reader loops for ever on this one
      "good.aiff",
      crafted ([] { return form (aiffCommon (1, 9600, 29728, 48000) + aiffSound (std::string (19200, '\x11'))); }),
      "29728-bit AIFF is not supported" },
    { "MuLawAifc",
      "good.aiff",
      crafted ([] { return form (aiffCommon (1, 48000, 16, 48000, "ulaw") + aiffData16(), true); }),
      "\xc2\xb5-law AIFF-C is not supported" },
    { "DoubleFloatAifc",
      "good.aiff",
      crafted ([] { return form (aiffCommon (1, 48000, 64, 48000, "fl64") + aiffData16(), true); }),
      "64-bit float AIFF-C is not supported" },
    { "AiffWithoutSound",
      "good.aiff",
      crafted ([] { return form (aiffCommon (1, 48000, 16, 48000)); }),
      "it has no SSND chunk" },
    { "FlacNotDeclaringItsLength",
      "good.flac",
      [] (const juce::File& good, const juce::File& bad)
      {
          auto block = bytesOf (good);
          for (int i = 21; i < 26; ++i) // the 36-bit sample count: the low nibble of byte 21 and bytes 22-25
              block[(size_t) i] = (char) (i == 21 ? block[(size_t) i] & 0xf0 : 0);
          writeBytes (bad, block.getData(), block.getSize());
      },
      "a FLAC stream that does not declare its length is not supported" },
    { "FlacStreamInfoDisagreesWithItsFrames",
      "good.flac",
      [] (const juce::File& good, const juce::File& bad)
      {
          // STREAMINFO's sample size (5 bits across bytes 20 and 21): 16 becomes 24.
          auto block = bytesOf (good);
          const auto bits = 24 - 1;
          block[20] = (char) ((block[20] & 0xfe) | (bits >> 4));
          block[21] = (char) ((block[21] & 0x0f) | ((bits & 0x0f) << 4));
          writeBytes (bad, block.getData(), block.getSize());
      },
      "damaged FLAC data" },
    { "WavDeclaringFourGigabytes",
      "good.wav",
      [] (const juce::File& good, const juce::File& bad)
      {
          // 444 bytes whose data chunk claims 0xFFFFFFF0 bytes: it must fail at once, not run for hours.
          auto block = bytesOf (good);
          block.setSize (444);
          putLittleEndian (block, findTag (block, "data") + 4, 0xfffffff0u, 4);
          writeBytes (bad, block.getData(), block.getSize());
      },
      "input ends early" },
    { "WavCutInHalf",
      "good.wav",
      [] (const juce::File& good, const juce::File& bad) { cutTo (good, bad, good.getSize() / 2); },
      "more than its" },
    { "WavMissingItsLastSample", // fits the file size check: only the read itself finds the gap
      "good.wav",
      [] (const juce::File& good, const juce::File& bad) { cutTo (good, bad, good.getSize() - 2); },
      "the data stops before sample 48000" },
    { "AiffCutShort",
      "good.aiff",
      [] (const juce::File& good, const juce::File& bad) { cutTo (good, bad, good.getSize() - 1000); },
      "input ends early" },
    { "FlacCutShort",
      "good.flac",
      [] (const juce::File& good, const juce::File& bad) { cutTo (good, bad, good.getSize() * 2 / 3); },
      "damaged FLAC data" },
    { "FlacWithAGarbledStretch",
      "good.flac",
      [] (const juce::File& good, const juce::File& bad)
      {
          auto block = bytesOf (good);
          for (auto i = block.getSize() / 2; i < block.getSize() / 2 + 200; ++i)
              block[i] = (char) (block[i] ^ 0x5a);
          writeBytes (bad, block.getData(), block.getSize());
      },
      "damaged FLAC data" },
    { "FlacWithOneFlippedBit",
      "good.flac",
      [] (const juce::File& good, const juce::File& bad)
      {
          // The last two bytes are the last frame's checksum.
          auto block = bytesOf (good);
          block[block.getSize() - 1] = (char) (block[block.getSize() - 1] ^ 1);
          writeBytes (bad, block.getData(), block.getSize());
      },
      "a frame fails its checksum" },
    { "FlacDeclaringMoreSamples",
      "good.flac",
      [] (const juce::File& good, const juce::File& bad)
      {
          // STREAMINFO's total sample count: the low 32 of its 36 bits are bytes 22-25, big-endian.
          auto block = bytesOf (good);
          const uint32_t declared = 48000 + 4096;
          for (int i = 0; i < 4; ++i)
              block[(size_t) (22 + i)] = (char) ((declared >> (8 * (3 - i))) & 0xff);
          writeBytes (bad, block.getData(), block.getSize());
      },
      "declares 52096 samples but holds 48000" },
    { "WavWith65535Channels",
      "good.wav",
      [] (const juce::File& good, const juce::File& bad)
      {
          auto block = bytesOf (good);
          putLittleEndian (block, findTag (block, "fmt ") + 10, 0xffffu, 2);
          writeBytes (bad, block.getData(), block.getSize());
      },
      "input has 65535 channels; mono or stereo only" },
};
} // namespace

class RenderDamagedInput : public RenderTool, public ::testing::WithParamInterface<DamagedInput>
{
};

TEST_P (RenderDamagedInput, IsAnErrorAndLeavesNoFile)
{
    const auto good = folder.getChildFile (GetParam().goodFile);
    writeAudio (good, 1, 48000.0, 48000, 16);
    const auto bad = folder.getChildFile (juce::String ("bad") + good.getFileExtension());
    GetParam().damage (good, bad);

    // The undamaged file renders.
    auto run = runRender ({ good.getFullPathName(), path ("fine.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Within a time limit: some damage makes JUCE's readers loop for ever.
    juce::StringArray command { GNARLBOX_RENDER_PATH, bad.getFullPathName(), path ("out.wav") };
    run = runCommand (command, 20);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.startsWith ("gnarlbox-render: ")) << run.output;
    EXPECT_TRUE (run.output.contains (GetParam().says)) << run.output;
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          RenderDamagedInput,
                          ::testing::ValuesIn (damagedInputs),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
namespace
{
struct FullDisk
{
    const char* name;
    const char* output;
    juce::int64 roomBelowFinalSize; // the limit, in bytes below the finished file's size
};

void PrintTo (const FullDisk& f, std::ostream* os) { *os << f.name; }
} // namespace

class RenderFullDisk : public RenderTool, public ::testing::WithParamInterface<FullDisk>
{
};

TEST_P (RenderFullDisk, IsAWriteErrorAndLeavesNoFile)
{
    // The finished file's size first, without a limit.
    const auto args = [this] (const char* output) {
        return juce::StringArray { monoInput.getFullPathName(), path (output) };
    };
    auto run = runRender (args (GetParam().output));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto size = folder.getChildFile (GetParam().output).getSize();
    ASSERT_TRUE (folder.getChildFile (GetParam().output).deleteFile());

    // bash's limit is in whole kilobytes: round down, so at least the last partial kilobyte does not fit.
    const auto limit = (size - GetParam().roomBelowFinalSize - 1) / 1024;
    ASSERT_GT (limit, 0);
    run = runRenderWithFileLimit (limit, args (GetParam().output));
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("write error on ")) << run.output;
    EXPECT_TRUE (run.output.contains ("File too large")) << run.output;
    EXPECT_FALSE (folder.getChildFile (GetParam().output).exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          RenderFullDisk,
                          ::testing::Values (FullDisk { "WavFullEarly", "early.wav", 40000 },
                                             FullDisk { "WavLastBytesDoNotFit", "late.wav", 0 },
                                             FullDisk { "FlacLastBytesDoNotFit", "late.flac", 0 },
                                             FullDisk { "AiffLastBytesDoNotFit", "late.aiff", 0 }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
namespace
{
// The size of the file the process has open for writing in folder, named or not (an unnamed
// temporary file shows in /proc as "folder/#123 (deleted)"); -1 while there is none.
juce::int64 openOutputSize (pid_t pid, const juce::File& folder)
{
    const auto fds = juce::File ("/proc/" + juce::String (pid) + "/fd");
    for (const auto& entry : juce::RangedDirectoryIterator (fds, false, "*", juce::File::findFilesAndDirectories))
    {
        char target[4096];
        const auto link = entry.getFile().getFullPathName();
        const auto length = readlink (link.toRawUTF8(), target, sizeof (target) - 1);
        if (length <= 0)
            continue;
        const juce::String to (target, (size_t) length);
        if (to.startsWith (folder.getFullPathName() + "/") && ! to.endsWith ("/di mono.wav"))
        {
            struct stat info
            {
            };
            if (stat (link.toRawUTF8(), &info) == 0)
                return (juce::int64) info.st_size;
        }
    }
    return -1;
}
} // namespace

// Stopped by any signal while writing (SIGKILL and a crash included), the renderer leaves nothing
// behind: no output and no temporary file. It dies of the signal.
TEST_F (RenderTool, SignalsLeaveNoFileBehind)
{
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL, SIGUSR1, SIGALRM, SIGPIPE, SIGSEGV })
    {
        SCOPED_TRACE ("signal " + std::to_string (signalNumber));
        const auto output = path ("long.wav");
        const std::string program = GNARLBOX_RENDER_PATH;
        const std::string input = monoInput.getFullPathName().toStdString(), out = output.toStdString();
        const char* argv[] = { program.c_str(), input.c_str(), out.c_str(), "--tail", "600", nullptr };

        // Whatever this test runs under, the child starts with the default action for each signal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults;
        sigfillset (&defaults);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, argv[0], nullptr, &attributes, const_cast<char**> (argv), environ), 0);
        posix_spawnattr_destroy (&attributes);

        // Wait until the render's file has grown, then stop it.
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (openOutputSize (pid, folder) <= 65536 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);
        EXPECT_GT (openOutputSize (pid, folder), 65536) << "the render wrote nothing";

        kill (pid, signalNumber);
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status;
        EXPECT_EQ (
            folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2)
            << "only the two inputs remain";
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0)
            << "a temporary file was left";
    }
}

//==============================================================================
// Caged, integer PCM comes back bit for bit at its own sample size or wider, in every format, as a
// re-amp's null test needs; so do the unusual shapes that are decoded (samples narrower than their
// slots, AIFF-C, RF64 and BW64). Float input is exact too.
namespace
{
using InputWriter = std::function<void (const juce::File&, const std::vector<int>&)>;

struct ExactInput
{
    const char* name;
    const char* fileName;
    int bits, channels;
    InputWriter write;
};

void PrintTo (const ExactInput& e, std::ostream* os) { *os << e.name; }

constexpr int exactFrames = 5000;

// Through JUCE's integer writer (left-justified in 32 bits), which is exact.
InputWriter withJuce (int bits, int channels)
{
    return [bits, channels] (const juce::File& file, const std::vector<int>& values)
    {
        file.deleteFile();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        ASSERT_NE (format, nullptr);
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        auto writer = JuceCompat::createWriterFor (*format, stream, 48000.0, channels, bits);
        ASSERT_NE (writer, nullptr);
        std::vector<std::vector<int>> planes ((size_t) channels, std::vector<int> (values.size() / (size_t) channels));
        for (size_t i = 0; i < values.size(); ++i)
            planes[i % (size_t) channels][i / (size_t) channels] = (int) ((std::uint32_t) values[i] << (32 - bits));
        const int* pointers[3] = { planes[0].data(), channels > 1 ? planes[1].data() : nullptr, nullptr };
        ASSERT_TRUE (writer->write (pointers, (int) planes[0].size()));
    };
}

InputWriter fromBytes (std::function<std::string (const std::vector<int>&)> bytes)
{
    return [bytes] (const juce::File& file, const std::vector<int>& values) { writeString (file, bytes (values)); };
}

// 8-bit FLAC, which JUCE does not write: sox makes it from an 8-bit WAV.
InputWriter flac8WithSox()
{
    return [] (const juce::File& file, const std::vector<int>& values)
    {
        const auto wav = file.withFileExtension ("source.wav");
        writeString (
            wav,
            riff (chunk ("fmt ", wavFormat (1, 1, 48000, 8, 1)) + chunk ("data", samples (values, 8, 1, false, true))));
        const auto run = runCommand ({ "sox", wav.getFullPathName(), file.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        wav.deleteFile();
    };
}

std::string rf64 (const std::string& magic, const std::vector<int>& values)
{
    const auto data = samples (values, 16, 2, false);
    const auto ds64 = chunk ("ds64", le (0, 8) + le (data.size(), 8) + le (values.size(), 8) + le (0, 4));
    return riff (ds64 + chunk ("fmt ", wavFormat (1, 1, 48000, 16, 2)) + "data" + le (0xffffffffu, 4) + data, magic);
}

const ExactInput exactInputs[] = {
    { "Wav8Bit", "in.wav", 8, 1, withJuce (8, 1) },
    { "Wav16BitStereo", "in.wav", 16, 2, withJuce (16, 2) },
    { "Wav24Bit", "in.wav", 24, 1, withJuce (24, 1) },
    { "Aiff8Bit", "in.aiff", 8, 1, withJuce (8, 1) },
    { "Aiff16Bit", "in.aiff", 16, 1, withJuce (16, 1) },
    { "Aiff24BitStereo", "in.aiff", 24, 2, withJuce (24, 2) },
    { "Flac8Bit", "in.flac", 8, 1, flac8WithSox() },
    { "Flac16BitStereo", "in.flac", 16, 2, withJuce (16, 2) },
    { "Flac24Bit", "in.flac", 24, 1, withJuce (24, 1) },
    { "ExtensibleWav24BitStereo",
      "in.wav",
      24,
      2,
      fromBytes (
          [] (const std::vector<int>& v)
          {
              return riff (chunk ("fmt ", wavExtensibleFormat (2, 48000, 24, 24))
                           + chunk ("data", samples (v, 24, 3, false)));
          }) },
    { "Wav12BitIn16BitSlots",
      "in.wav",
      12,
      1,
      fromBytes (
          [] (const std::vector<int>& v) {
              return riff (chunk ("fmt ", wavFormat (1, 1, 48000, 12, 2)) + chunk ("data", samples (v, 12, 2, false)));
          }) },
    { "ExtensibleWav20BitIn24BitSlots",
      "in.wav",
      20,
      1,
      fromBytes (
          [] (const std::vector<int>& v)
          {
              return riff (chunk ("fmt ", wavExtensibleFormat (1, 48000, 24, 20))
                           + chunk ("data", samples (v, 20, 3, false)));
          }) },
    { "Aiff12BitIn16BitSlots",
      "in.aiff",
      12,
      1,
      fromBytes (
          [] (const std::vector<int>& v) {
              return form (aiffCommon (1, (std::uint32_t) v.size(), 12, 48000) + aiffSound (samples (v, 12, 2, true)));
          }) },
    { "AifcUncompressed",
      "in.aifc",
      16,
      1,
      fromBytes (
          [] (const std::vector<int>& v)
          {
              return form (aiffCommon (1, (std::uint32_t) v.size(), 16, 48000, "NONE")
                               + aiffSound (samples (v, 16, 2, true)),
                           true);
          }) },
    { "AifcLittleEndian",
      "in.aifc",
      16,
      1,
      fromBytes (
          [] (const std::vector<int>& v)
          {
              return form (aiffCommon (1, (std::uint32_t) v.size(), 16, 48000, "sowt")
                               + aiffSound (samples (v, 16, 2, false)),
                           true);
          }) },
    { "Rf64", "in.wav", 16, 1, fromBytes ([] (const std::vector<int>& v) { return rf64 ("RF64", v); }) },
    { "Bw64", "in.wav", 16, 1, fromBytes ([] (const std::vector<int>& v) { return rf64 ("BW64", v); }) },
    { "WavWithChunksAroundTheData",
      "in.wav",
      16,
      1,
      fromBytes (
          [] (const std::vector<int>& v)
          {
              return riff (chunk ("LIST", "INFOodd") + chunk ("fmt ", wavFormat (1, 1, 48000, 16, 2))
                           + chunk ("fact", le (v.size(), 4)) + chunk ("data", samples (v, 16, 2, false))
                           + chunk ("id3 ", "tag"));
          }) },
};

struct ExactOutput
{
    const char* fileName;
    int bits; // 32: float (WAV only)
};

const ExactOutput exactOutputs[] = { { "out16.wav", 16 },  { "out24.wav", 24 },  { "out32.wav", 32 },
                                     { "out16.aiff", 16 }, { "out24.aiff", 24 }, { "out16.flac", 16 },
                                     { "out24.flac", 24 } };
} // namespace

class RenderExact : public RenderTool, public ::testing::WithParamInterface<ExactInput>
{
};

TEST_P (RenderExact, CagedOutputEqualsTheInputBitForBit)
{
    const auto& in = GetParam();
    const auto values = testValues (in.bits, exactFrames, in.channels);
    const auto input = folder.getChildFile (in.fileName);
    in.write (input, values);
    ASSERT_TRUE (input.existsAsFile());

    for (const auto& out : exactOutputs)
    {
        if (out.bits < in.bits)
            continue;
        SCOPED_TRACE (out.fileName);
        const auto output = folder.getChildFile (out.fileName);
        const auto run = runRender (
            { "--caged", "--bits", juce::String (out.bits), input.getFullPathName(), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int) reader->numChannels, in.channels);
        ASSERT_EQ (reader->lengthInSamples, exactFrames);

        std::vector<std::vector<int>> planes ((size_t) in.channels, std::vector<int> (exactFrames));
        int* pointers[2] = { planes[0].data(), in.channels > 1 ? planes[1].data() : nullptr };
        ASSERT_TRUE (reader->read (pointers, in.channels, 0, exactFrames, false));

        int wrong = 0;
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto got = planes[i % (size_t) in.channels][i / (size_t) in.channels];
            const auto exact = (int) ((std::uint32_t) values[i] << (32 - in.bits));
            float asFloat = 0;
            std::memcpy (&asFloat, &got, sizeof (asFloat));
            const auto matches =
                reader->usesFloatingPointData
                    ? std::equal_to<float>() (asFloat, (float) std::ldexp ((double) values[i], 1 - in.bits))
                    : got == exact;
            if (! matches && ++wrong <= 3)
                ADD_FAILURE() << "sample " << i << ": " << values[i] << " came back as " << got;
        }
        EXPECT_EQ (wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          RenderExact,
                          ::testing::ValuesIn (exactInputs),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

// 32-bit integer samples pass through floats, which hold 24 significant bits: each comes back as
// the nearest such value, never further than 2^-25 of full scale.
TEST_F (RenderTool, ThirtyTwoBitIntegerInputIsRoundedToFloat)
{
    const auto values = testValues (32, exactFrames, 1);
    const auto input = folder.getChildFile ("in32.aiff");
    writeString (input, form (aiffCommon (1, exactFrames, 32, 48000) + aiffSound (samples (values, 32, 4, true))));
    const auto output = folder.getChildFile ("out32.wav");
    const auto run = runRender ({ "--caged", "--bits", "32", input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto got = readAudio (output);
    ASSERT_EQ (got.getNumSamples(), exactFrames);
    int changed = 0;
    for (int i = 0; i < exactFrames; ++i)
    {
        const auto exact = std::ldexp ((double) values[(size_t) i], -31);
        const auto sample = (double) got.getSample (0, i);
        ASSERT_LE (std::abs (sample - exact), std::ldexp (1.0, -25)) << "sample " << i;
        changed += std::equal_to<double>() (sample, exact) ? 0 : 1;
    }
    EXPECT_GT (changed, 0) << "the rounding this documents happened";
}

//==============================================================================
// Where a render may go: never onto the input or the state file, by any path or link; an existing
// output keeps its permission bits, a symlink keeps pointing at the replaced file, a read-only file
// is not replaced; names as long as the file system allows work; -- ends the options.
namespace
{
struct OutputCase
{
    const char* name;
    // Makes the situation in the folder (the mono input is "di mono.wav", the state "s.state");
    // returns the arguments after the options.
    std::function<juce::StringArray (const juce::File& folder)> prepare;
    const char* says; // nullptr: succeeds
    std::function<void (const juce::File& folder)> check;
};

void PrintTo (const OutputCase& c, std::ostream* os) { *os << c.name; }

juce::String in (const juce::File& folder) { return folder.getChildFile ("di mono.wav").getFullPathName(); }

mode_t modeOf (const juce::File& f)
{
    struct stat info
    {
    };
    return stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool isSymlink (const juce::File& f)
{
    struct stat info
    {
    };
    return lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

bool isWav (const juce::File& f) { return f.loadFileAsString().startsWith ("RIFF"); }

void link (const juce::File& folder, const char* name, const juce::String& to)
{
    ASSERT_EQ (symlink (to.toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8()), 0);
}

const OutputCase outputCases[] = {
    { "SamePathAsTheInput",
      [] (const juce::File& f) {
          return juce::StringArray { in (f), in (f) };
      },
      "is the same file as",
      {} },
    { "AnotherPathToTheInput",
      [] (const juce::File& f) {
          return juce::StringArray { in (f), f.getFullPathName() + "/./../" + f.getFileName() + "/di mono.wav" };
      },
      "is the same file as",
      {} },
    { "SymlinkToTheInput",
      [] (const juce::File& f)
      {
          link (f, "link.wav", "di mono.wav");
          return juce::StringArray { in (f), f.getChildFile ("link.wav").getFullPathName() };
      },
      "is the same file as",
      [] (const juce::File& f) { EXPECT_TRUE (isSymlink (f.getChildFile ("link.wav"))); } },
    { "SymlinkedFolderHoldingTheInput",
      [] (const juce::File& f)
      {
          link (f, "again", f.getFullPathName());
          return juce::StringArray { in (f), f.getChildFile ("again/di mono.wav").getFullPathName() };
      },
      "is the same file as",
      {} },
    { "HardLinkToTheInput",
      [] (const juce::File& f)
      {
          EXPECT_EQ (::link (in (f).toRawUTF8(), f.getChildFile ("hard.wav").getFullPathName().toRawUTF8()), 0);
          return juce::StringArray { in (f), f.getChildFile ("hard.wav").getFullPathName() };
      },
      "is the same file as",
      {} },
    { "HardLinkToTheStateFile", // with an audio file's name, so only its identity gives it away
      [] (const juce::File& f)
      {
          EXPECT_EQ (::link (f.getChildFile ("s.state").getFullPathName().toRawUTF8(),
                             f.getChildFile ("state.wav").getFullPathName().toRawUTF8()),
                     0);
          return juce::StringArray { "--state", "s.state", in (f), "state.wav" };
      },
      "is the same file as",
      {} },
    { "DanglingSymlinkWritesItsTarget",
      [] (const juce::File& f)
      {
          link (f, "link.wav", "target.wav");
          return juce::StringArray { in (f), f.getChildFile ("link.wav").getFullPathName() };
      },
      nullptr,
      [] (const juce::File& f)
      {
          EXPECT_TRUE (isSymlink (f.getChildFile ("link.wav")));
          EXPECT_TRUE (isWav (f.getChildFile ("target.wav")));
      } },
    { "SymlinkToAnOldOutputReplacesItsTarget",
      [] (const juce::File& f)
      {
          f.getChildFile ("old.wav").replaceWithText ("old take");
          chmod (f.getChildFile ("old.wav").getFullPathName().toRawUTF8(), 0640);
          link (f, "link.wav", f.getChildFile ("old.wav").getFullPathName());
          return juce::StringArray { in (f), f.getChildFile ("link.wav").getFullPathName() };
      },
      nullptr,
      [] (const juce::File& f)
      {
          EXPECT_TRUE (isSymlink (f.getChildFile ("link.wav")));
          EXPECT_TRUE (isWav (f.getChildFile ("old.wav")));
          EXPECT_EQ (modeOf (f.getChildFile ("old.wav")), 0640u);
      } },
    { "ExistingOutputKeepsItsMode",
      [] (const juce::File& f)
      {
          f.getChildFile ("private.wav").replaceWithText ("old take");
          chmod (f.getChildFile ("private.wav").getFullPathName().toRawUTF8(), 0600);
          return juce::StringArray { in (f), f.getChildFile ("private.wav").getFullPathName() };
      },
      nullptr,
      [] (const juce::File& f)
      {
          EXPECT_TRUE (isWav (f.getChildFile ("private.wav")));
          EXPECT_EQ (modeOf (f.getChildFile ("private.wav")), 0600u);
      } },
    { "ReadOnlyOutputIsKept",
      [] (const juce::File& f)
      {
          f.getChildFile ("keep.wav").replaceWithText ("old take");
          chmod (f.getChildFile ("keep.wav").getFullPathName().toRawUTF8(), 0444);
          return juce::StringArray { in (f), f.getChildFile ("keep.wav").getFullPathName() };
      },
      "keep.wav is read-only",
      [] (const juce::File& f)
      {
          EXPECT_EQ (f.getChildFile ("keep.wav").loadFileAsString(), "old take");
          EXPECT_EQ (modeOf (f.getChildFile ("keep.wav")), 0444u);
      } },
    { "NewOutputGetsTheUsualMode",
      [] (const juce::File& f) {
          return juce::StringArray { in (f), f.getChildFile ("new.wav").getFullPathName() };
      },
      nullptr,
      [] (const juce::File& f)
      {
          const auto mask = umask (0);
          umask (mask);
          EXPECT_EQ (modeOf (f.getChildFile ("new.wav")), 0666u & ~mask);
      } },
    { "NameOf255Bytes",
      [] (const juce::File& f)
      {
          return juce::StringArray {
              in (f), f.getChildFile (juce::String::repeatedString ("n", 251) + ".wav").getFullPathName()
          };
      },
      nullptr,
      [] (const juce::File& f)
      { EXPECT_TRUE (isWav (f.getChildFile (juce::String::repeatedString ("n", 251) + ".wav"))); } },
    { "NameOf238Bytes",
      [] (const juce::File& f)
      {
          return juce::StringArray {
              in (f), f.getChildFile (juce::String::repeatedString ("n", 234) + ".wav").getFullPathName()
          };
      },
      nullptr,
      [] (const juce::File& f)
      { EXPECT_TRUE (isWav (f.getChildFile (juce::String::repeatedString ("n", 234) + ".wav"))); } },
    { "DashNamesAfterDoubleDash",
      [] (const juce::File& f)
      {
          f.getChildFile ("di mono.wav").copyFileTo (f.getChildFile ("-dash.wav"));
          return juce::StringArray { "--", "-dash.wav", "-out.wav" };
      },
      nullptr,
      [] (const juce::File& f) { EXPECT_TRUE (isWav (f.getChildFile ("-out.wav"))); } },
};
} // namespace

class RenderOutput : public RenderTool, public ::testing::WithParamInterface<OutputCase>
{
};

TEST_P (RenderOutput, NeverHarmsAFile)
{
    FuzzProcessor source;
    juce::MemoryBlock state;
    source.getStateInformation (state);
    ASSERT_TRUE (folder.getChildFile ("s.state").replaceWithData (state.getData(), state.getSize()));
    const auto inputBefore = bytesOf (monoInput);
    const auto stateBefore = bytesOf (folder.getChildFile ("s.state"));

    // Relative names are taken from the folder.
    juce::StringArray command { "/bin/bash",          "-c",     "cd \"$0\" && exec \"$@\"", folder.getFullPathName(),
                                GNARLBOX_RENDER_PATH, "--caged" };
    command.addArray (GetParam().prepare (folder));
    const auto run = runCommand (command);

    if (GetParam().says == nullptr)
        EXPECT_EQ (run.exitCode, 0) << run.output;
    else
    {
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (GetParam().says)) << run.output;
    }
    EXPECT_EQ (bytesOf (monoInput), inputBefore) << "the input was changed";
    EXPECT_EQ (bytesOf (folder.getChildFile ("s.state")), stateBefore) << "the state file was changed";
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0)
        << "a temporary file was left";
    if (GetParam().check)
        GetParam().check (folder);
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          RenderOutput,
                          ::testing::ValuesIn (outputCases),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
// A file the user may not read or a folder they may not write to: the error says so. As root, whom
// permissions do not stop, the renderer runs as nobody.
namespace
{
struct Forbidden
{
    const char* name;
    std::vector<const char*> args; // "IN" the readable input, "LOCKED" a file in a folder nobody may write to
    const char* says;
};

void PrintTo (const Forbidden& f, std::ostream* os) { *os << f.name; }
} // namespace

class RenderForbidden : public RenderTool, public ::testing::WithParamInterface<Forbidden>
{
};

TEST_P (RenderForbidden, SaysPermissionDenied)
{
    const auto locked = folder.getChildFile ("locked");
    ASSERT_TRUE (locked.createDirectory());
    const auto secret = locked.getChildFile ("secret.wav");
    ASSERT_TRUE (monoInput.copyFileTo (secret));
    chmod (secret.getFullPathName().toRawUTF8(), getuid() == 0 ? 0600 : 0000);
    chmod (locked.getFullPathName().toRawUTF8(), getuid() == 0 ? 0755 : 0555);
    chmod (folder.getFullPathName().toRawUTF8(), 0755);
    chmod (monoInput.getFullPathName().toRawUTF8(), 0644);

    juce::StringArray command;
    if (getuid() == 0)
        command.addArray ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    command.add (GNARLBOX_RENDER_PATH);
    for (const auto* arg : GetParam().args)
    {
        const juce::String a (arg);
        command.add (a == "IN"              ? monoInput.getFullPathName()
                     : a.startsWith ("OUT") ? folder.getChildFile ("out.wav").getFullPathName()
                     : a.startsWith ("LOCKED")
                         ? locked.getChildFile (a.fromFirstOccurrenceOf ("/", false, false)).getFullPathName()
                         : a);
    }
    const auto run = runCommand (command);
    chmod (locked.getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains (GetParam().says)) << run.output;
    EXPECT_EQ (locked.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "nothing was written";
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    RenderForbidden,
    ::testing::Values (
        Forbidden { "OutputFolderNotWritable", { "IN", "LOCKED/out.wav" }, "locked/out.wav: Permission denied" },
        Forbidden { "InputNotReadable", { "LOCKED/secret.wav", "OUT.wav" }, "cannot open " },
        Forbidden { "InputNotReadableSaysWhy", { "LOCKED/secret.wav", "OUT.wav" }, "secret.wav: Permission denied" },
        Forbidden {
            "StateNotReadable", { "IN", "OUT.wav", "--state", "LOCKED/secret.wav" }, "cannot read state file " },
        Forbidden { "StateNotReadableSaysWhy",
                    { "IN", "OUT.wav", "--state", "LOCKED/secret.wav" },
                    "secret.wav: Permission denied" }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });
