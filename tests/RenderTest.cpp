// Runs the gnarlbox-render program as a user would and checks its files and errors.
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn below, so the child inherits this process's environment.
extern char** environ;

namespace
{
struct Run
{
    // The program's own exit code, or a negative one from runCommand: -1 if it did not start, -2
    // if it did not end in time. Neither can be mistaken for the 0 or 1 the tests expect.
    int exitCode;
    juce::String output;
};

Run runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    // Both streams end up in one text, so a check on the output does not depend on which of them a
    // message went to.
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command.joinIntoString (" ") };
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads it,
    // and would never exit if the wait came first. The minute below starts once the output has
    // closed.
    const auto text = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000))
    {
        process.kill();
        return { -2, "still running after a minute: " + text };
    }
    return { (int) process.getExitCode(), text };
}

Run runRender (const juce::StringArray& args)
{
    // Each argument stays a string of its own and no shell splits it, so the space in "di
    // mono.wav" needs no quoting.
    juce::StringArray command { GNARLBOX_RENDER_PATH };
    command.addArray (args);
    return runCommand (command);
}

// The renderer under a file-size limit of kilobytes (bash counts ulimit -f in 1024-byte blocks), which
// stands in for a full disk: a write past it fails with EFBIG.
Run runRenderWithFileLimit (juce::int64 kilobytes, const juce::StringArray& args)
{
    // bash takes the first argument after the script as $0, here the renderer's path, and the rest
    // as "$@", which keeps arguments with spaces whole. The limit survives exec, and since exec
    // replaces bash, the exit code is the renderer's own.
    juce::StringArray command {
        "/bin/bash", "-c", "ulimit -f " + juce::String (kilobytes) + " && exec \"$0\" \"$@\"", GNARLBOX_RENDER_PATH
    };
    command.addArray (args);
    return runCommand (command);
}

// A test signal in the format the file's extension names.
void writeAudio (const juce::File& file, int channels, double rate, int samples, int bits = 24)
{
    // Helpers with ASSERT_ checks must return void. A failed check leaves only the helper, not the
    // test that called it.
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const auto t = (float) i / (float) rate;
            // A decaying sine of at most 0.6, so it never clips: 110 Hz in the first channel and
            // 165 Hz in the second, which makes the channels of a stereo file differ.
            buffer.setSample (
                c, i, 0.6f * std::exp (-3.0f * t) * std::sin (2.0f * 3.14159265f * (110.0f + 55.0f * (float) c) * t));
        }

    // JUCE's file output stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    auto writer = JuceCompat::createWriterFor (*format, stream, rate, channels, bits);
    ASSERT_NE (writer, nullptr);
    // JUCE's writers complete the header when they are destroyed, so the file is ready to read
    // only after this function has returned.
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
    // An unreadable file gives a buffer with no channels and no samples and leaves rate alone.
    // Callers notice through their checks of the channel or sample count.
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Integer formats are converted to floats here, so results can be compared with the input
    // whatever bit depth each file has.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return buffer;
}

// Gives each test a folder of its own with two half-second inputs, mono at 48 kHz and stereo at
// 44.1 kHz. The tests count the files in it, so another file made in SetUp changes their expected
// numbers.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; the folder itself is made on the next line.
        folder = juce::File::createTempFile ("gnarlbox-render");
        ASSERT_TRUE (folder.createDirectory());
        monoInput = folder.getChildFile ("di mono.wav");
        stereoInput = folder.getChildFile ("di-stereo.wav");
        writeWav (monoInput, 1, 48000.0, 24000);
        writeWav (stereoInput, 2, 44100.0, 22050);
    }
    // GoogleTest calls this after a failed assertion too, so failing tests also remove their
    // folder.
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
    // The input holds 24-bit samples, which a float represents exactly. That is why the comparison
    // below can ask for equality instead of a tolerance.
    const auto input = readAudio (monoInput);
    double rate = 0;
    const auto dry = readAudio (folder.getChildFile ("dry.wav"), &rate);
    ASSERT_EQ (dry.getNumChannels(), 1);
    EXPECT_EQ (rate, 48000.0);
    // The tail is 0.25 s at 48 kHz, or 12000 samples after the 24000 of the input.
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
    // The sum covers both channels but is divided by the length of one, so the threshold applies
    // to the two channels' differences added together. With 22050 samples the sum must exceed
    // about 22.
    EXPECT_GT (difference / wet.getNumSamples(), 1.0e-3) << "the effect was engaged";

    // Nothing but the two results was left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 4);
    // The renderer's temporary file has a name that starts with a dot, which the count above
    // leaves out, so hidden files are counted separately.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST_F (RenderTool, StartsFromASavedState)
{
    // The state comes from a processor in this process and is read by the renderer in another, so
    // the test covers the saved format between the two.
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
    // Sample 200 is about 4 ms in, less than one time constant, so the effect must still be heard
    // there. Without this check a bypassed render would pass the loop above.
    EXPECT_GT (std::abs (out.getSample (0, 200) - input.getSample (0, 200)), 1.0e-5f) << "engaged, not caged";
}

namespace
{
struct RenderError
{
    const char* name;
    std::vector<const char*> args; // "IN" is the mono input, "OUT" an output path in the folder
    // A part of the expected message, searched for anywhere in the output.
    const char* says;
};

// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// RenderError. It makes reports show the case's name instead of the object's bytes.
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
    // The file keeps the folder from being empty, and its survival shows that the renderer did not
    // replace or clear the folder.
    folder.getChildFile ("outdir.wav/keep").replaceWithText ("a folder in the way");

    juce::StringArray args;
    for (const auto* arg : GetParam().args)
    {
        // Placeholders become paths in the test's folder. A leading OUT turns into "out" and keeps
        // the rest: OUTdir.wav is the folder made above, and OUT/sub/x.wav lies in a folder that
        // does not exist. Anything else is passed on unchanged, so new cases must not start an
        // ordinary argument with OUT.
        const juce::String a (arg);
        if (a == "IN")
            args.add (monoInput.getFullPathName());
        else if (a == "NOTAUDIO")
            args.add (path ("not-audio.wav"));
        else if (a == "NOTSTATE")
            args.add (path ("not-a-state.bin"));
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
    // trimEnd drops the final line break, so any break still found means a second line.
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;

    // Looks at files only, so the folder outdir.wav does not count as left behind. The second
    // prefix catches a temporary file named after the output.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        EXPECT_FALSE (entry.getFile().getFileName().startsWith ("out")
                      || entry.getFile().getFileName().startsWith (".out"))
            << "left behind: " << entry.getFile().getFileName();
}

// Without a name generator GoogleTest numbers these cases, and PrintTo supplies the readable name.
// UnknownParameter spells out the IDs in order, so adding, renaming or reordering a parameter
// means changing its text too.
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
        RenderError { "NotAState", { "IN", "OUT.wav", "--state", "NOTSTATE" }, "not a Gnarlbox state" }));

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
        // The space after the ID makes the match end where the ID ends, so a longer ID with the
        // same beginning is not counted. Exactly one match is required, which also catches a
        // parameter listed twice.
        for (const auto& line : lines)
            if (line.startsWith ("  " + id + " ") && (line.contains (" from ") || line.contains (" or ")))
                ++found;
        EXPECT_EQ (found, 1) << id << "\n" << run.output;
    }
    EXPECT_TRUE (run.output.contains ("Velcro, Radio, Swarm, Blackout or 0-3 [Velcro]")) << run.output;
    // Goes through the presets compiled into this test, so a new one is checked without a change
    // here.
    for (const auto& preset : factoryPresets)
        EXPECT_TRUE (run.output.contains (preset.name)) << preset.name;
}

//==============================================================================
namespace
{
// The damage functions alter this copy in memory, so the good file stays intact for the control
// render.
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
    // Adding to i instead of subtracting from the size keeps blocks under four bytes from wrapping
    // the unsigned value round. The first match anywhere counts; chunk boundaries are not
    // followed.
    for (size_t i = 0; i + 4 <= block.getSize(); ++i)
        if (std::memcmp (d + i, tag, 4) == 0)
            return (int) i;
    return -1;
}

// Overwrites bytes in place, lowest first, and leaves the size as it is: 0xfffffff0 in four bytes
// becomes f0 ff ff ff.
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

// A length beyond the end of the file is cut down to its size, which gives an undamaged copy.
void cutTo (const juce::File& good, const juce::File& bad, juce::int64 keep)
{
    const auto block = bytesOf (good);
    writeBytes (bad, block.getData(), (size_t) std::min<juce::int64> (keep, (juce::int64) block.getSize()));
}

// The good files are 16-bit mono, so two bytes are one sample: cutting two off the WAV removes
// just the last of its 48000. The expected texts contain such numbers and depend on the length and
// bit depth that the test passes to writeAudio.
const DamagedInput damagedInputs[] = {
    { "WavDeclaringFourGigabytes",
      "good.wav",
      [] (const juce::File& good, const juce::File& bad)
      {
          // 444 bytes whose data chunk claims 0xFFFFFFF0 bytes: it must fail at once, not run for hours.
          auto block = bytesOf (good);
          block.setSize (444);
          // A chunk's length follows its four-character tag, hence + 4. The rest of the header is
          // left alone, so only this length contradicts the 444 bytes present.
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
          // XOR with a value other than zero changes each of the 200 bytes, whatever it held, and
          // the file keeps its length.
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
          // The audio data is untouched, so only a reader that compares checksums can notice.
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
          // 52096 is 0xcb80, so the four bytes become 00 00 cb 80. The frames still hold 48000
          // samples, and the expected message gives both numbers.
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
          // The channel count lies 10 bytes after the start of the tag: four for the tag, four for
          // the chunk's length and two for the format code.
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
    // Keeps the good file's extension, so the two inputs differ in their bytes but not in the
    // format their names suggest.
    const auto bad = folder.getChildFile (juce::String ("bad") + good.getFileExtension());
    GetParam().damage (good, bad);

    // The undamaged file renders.
    auto run = runRender ({ good.getFullPathName(), path ("fine.wav") });
    // Shows that the format itself is accepted, so the failure that follows comes from the damage.
    ASSERT_EQ (run.exitCode, 0) << run.output;

    run = runRender ({ bad.getFullPathName(), path ("out.wav") });
    // Exactly 1 rather than any failure: a crash, a timeout or a program that did not start must
    // not pass as a reported error.
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.startsWith ("gnarlbox-render: ")) << run.output;
    EXPECT_TRUE (run.output.contains (GetParam().says)) << run.output;
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "a temporary file was left";
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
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
    // Removed so that the check at the end can only find a file from the limited run.
    ASSERT_TRUE (folder.getChildFile (GetParam().output).deleteFile());

    // bash's limit is in whole kilobytes: round down, so at least the last partial kilobyte does not fit.
    const auto limit = (size - GetParam().roomBelowFinalSize - 1) / 1024;
    // With a limit of zero not even the first byte could be written, which is not the case meant
    // here.
    ASSERT_GT (limit, 0);
    run = runRenderWithFileLimit (limit, args (GetParam().output));
    // Going past the limit also raises SIGXFSZ, which by default kills the process. An exit code
    // of 1 therefore needs a renderer that does not let that signal end it.
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("write error on ")) << run.output;
    // The system's text for EFBIG, which shows that the cause of the failure reaches the user.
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
// Stopped by a signal while writing, the renderer removes its temporary file and dies of the signal.
TEST_F (RenderTool, SignalsRemoveTheTemporaryFile)
{
    for (const auto signalNumber : { SIGINT, SIGTERM })
    {
        const auto output = path ("long.wav");
        // argv points into these strings, so they must live until posix_spawn has returned.
        const std::string program = GNARLBOX_RENDER_PATH;
        const std::string input = monoInput.getFullPathName().toStdString(), out = output.toStdString();
        // Ten minutes of tail at 48 kHz are 28.8 million samples, which keeps the renderer writing
        // long enough to be stopped midway.
        const char* argv[] = { program.c_str(), input.c_str(), out.c_str(), "--tail", "600", nullptr };

        // Whatever this test runs under, the child starts with the default action for both signals.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults;
        sigemptyset (&defaults);
        sigaddset (&defaults, SIGINT);
        sigaddset (&defaults, SIGTERM);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        // Without this flag the set of signals above has no effect.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        // Started directly rather than through runCommand, because the test needs the process ID
        // to send the signal and the raw status to see how the child ended.
        ASSERT_EQ (posix_spawn (&pid, argv[0], nullptr, &attributes, const_cast<char**> (argv), environ), 0);
        posix_spawnattr_destroy (&attributes);

        // Wait until the temporary file exists and has grown, then stop the render.
        const auto hiddenFileGrew = [this]
        {
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
                if (entry.getFileSize() > 65536)
                    return true;
            return false;
        };
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! hiddenFileGrew() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);
        // Checked without leaving the test, so the child is still stopped and collected below if
        // no file appeared.
        EXPECT_TRUE (hiddenFileGrew()) << "no temporary file appeared";

        kill (pid, signalNumber);
        int status = 0;
        // Waits for the child to end before the folder is examined, as its cleanup may still be
        // running when kill returns.
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        // Exiting with an error code after the cleanup is not enough: the status must name the
        // signal, so that whoever started the renderer can tell it was interrupted.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status;
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0)
            << "signal " << signalNumber << " left the temporary file";
        EXPECT_FALSE (folder.getChildFile ("long.wav").exists());
    }
}
