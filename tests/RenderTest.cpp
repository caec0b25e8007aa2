// Runs the gnarlbox-render program as a user would and checks its files and errors.
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

Run runRender (const juce::StringArray& args)
{
    juce::StringArray command { GNARLBOX_RENDER_PATH };
    command.addArray (args);
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command.joinIntoString (" ") };
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), text };
}

void writeWav (const juce::File& file, int channels, double rate, int samples)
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
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) channels, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, samples);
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
        RenderError { "UnknownParameter", { "IN", "OUT.wav", "--set", "bogus=1" }, "unknown parameter ID" },
        RenderError { "SetWithoutEquals", { "IN", "OUT.wav", "--set", "fuzz" }, "ID=VALUE" },
        RenderError { "ValueDoesNotParse", { "IN", "OUT.wav", "--set", "fuzz=lots" }, "is not a number" },
        RenderError { "ValueWithTrailingText", { "IN", "OUT.wav", "--set", "output=-6dB" }, "is not a number" },
        RenderError { "ValueOutOfRange", { "IN", "OUT.wav", "--set", "output=3" }, "outside" },
        RenderError { "AssignmentNotWhole", { "IN", "OUT.wav", "--set", "ccX=1.5" }, "whole number" },
        RenderError { "UnknownMode", { "IN", "OUT.wav", "--set", "mode=Polka" }, "is not a number" },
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
