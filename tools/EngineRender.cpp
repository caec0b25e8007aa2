// Renders a plucked test phrase through each character mode and writes 24-bit stereo WAV files.
//
//   EngineRender <output folder> [name=value ...]
//
// Settings are Controls fields (x, y, fuzz, starve, gate, howl, sub, motion, mix, output, free, dive, roam)
// plus rate=<Hz> and seconds=<length>. The effect is engaged from 50 ms until 0.3 s before the end.

#include "FlushDenormals.h"
#include "FuzzEngine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Ties a command-line name to the Controls member it sets, through a pointer to member, so main
// can assign any float control from one loop.
struct Setting
{
    const char* name;
    float FuzzEngine::Controls::*field;
};

// A new float control needs only a row here to be settable. The switches, rate and seconds aren't
// in the table because main parses them itself.
const Setting floatSettings[] = {
    { "x", &FuzzEngine::Controls::x },       { "y", &FuzzEngine::Controls::y },
    { "fuzz", &FuzzEngine::Controls::fuzz }, { "starve", &FuzzEngine::Controls::starve },
    { "gate", &FuzzEngine::Controls::gate }, { "howl", &FuzzEngine::Controls::howl },
    { "sub", &FuzzEngine::Controls::sub },   { "motion", &FuzzEngine::Controls::motion },
    { "mix", &FuzzEngine::Controls::mix },   { "output", &FuzzEngine::Controls::output }
};

// Indexed by the same number that main puts in controls.mode, so the order must follow the
// engine's mode numbers. Each name also becomes a WAV file name.
const char* const modeNames[] = { "velcro", "radio", "swarm", "blackout" };

// Decaying harmonic plucks: a few single notes, then a ringing low note into silence.
float phrase (double t)
{
    // Start is in seconds and frequency in Hz; decay is a rate, so a larger value dies away
    // sooner.
    struct Note
    {
        double start, frequency, decay;
    };
    static const Note notes[] = { { 0.10, 82.41, 2.5 }, { 0.90, 110.0, 3.0 },  { 1.60, 146.83, 3.5 },
                                  { 2.20, 196.0, 4.0 }, { 2.80, 246.94, 4.0 }, { 3.40, 82.41, 1.2 } };
    double sum = 0;

    for (const auto& n : notes)
    {
        const auto age = t - n.start;

        if (age < 0)
            continue;

        // The next note damps the previous one, as a picked string would.
        double damp = 1;

        for (const auto& later : notes)
            if (later.start > n.start && t > later.start)
                damp = std::exp (-40.0 * (t - later.start));

        for (int h = 1; h <= 8; ++h)
        {
            // Harmonic h starts at 1/h and fades h times as fast as the fundamental. With decay
            // 2.5 the first falls as exp(-1.5 age) and the eighth as exp(-12 age), so a note grows
            // duller as it rings.
            const auto amplitude = std::exp (-n.decay * h * 0.6 * age) / h;
            // The last factor stretches the upper harmonics slightly: the eighth of 110 Hz lies at
            // 880 * 1.0256, about 902.5 Hz. Every sine is zero at age 0, so a note enters without
            // a jump.
            sum += damp * amplitude * std::sin (2 * M_PI * n.frequency * h * age * (1 + 0.0004 * h * h));
        }
    }

    // The eight amplitudes of one note sum to at most about 2.72, so the scale keeps a single note
    // within 0.96.
    return (float) (0.35 * sum);
}

// Low byte first, as WAV requires; bits above the lower 16 are dropped.
void put16 (std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back ((uint8_t) v);
    b.push_back ((uint8_t) (v >> 8));
}

void put32 (std::vector<uint8_t>& b, uint32_t v)
{
    put16 (b, v & 0xffff);
    put16 (b, v >> 16);
}

// Builds the whole file in memory, then writes it in one call. Returns false if opening, writing
// or closing fails.
bool writeWav (const std::string& path, const std::vector<float>& interleaved, uint32_t rate)
{
    constexpr uint16_t channels = 2, bytesPerSample = 3;
    const auto dataBytes = (uint32_t) (interleaved.size() * bytesPerSample);
    std::vector<uint8_t> b;
    b.reserve (44 + dataBytes);
    b.insert (b.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size leaves out its own 8-byte chunk header: 44 header bytes less 8 is 36, plus the
    // samples.
    put32 (b, 36 + dataBytes);
    b.insert (b.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32 (b, 16);
    put16 (b, 1); // PCM
    put16 (b, channels);
    put32 (b, rate);
    put32 (b, rate * channels * bytesPerSample);
    put16 (b, channels * bytesPerSample);
    put16 (b, 8 * bytesPerSample);
    b.insert (b.end(), { 'd', 'a', 't', 'a' });
    put32 (b, dataBytes);

    for (auto v : interleaved)
    {
        // Besides limiting overshoots, this keeps lround defined: fmin returns its other operand
        // for a NaN, which is therefore written as full scale.
        const auto clipped = std::fmax (-1.0, std::fmin (1.0, (double) v));
        // Full scale is 2^23 - 1 on both sides, so -1 gives -8388607. The low three bytes of the
        // two's complement value are the sample.
        const auto q = (int32_t) std::lround (clipped * 8388607.0);
        b.push_back ((uint8_t) q);
        b.push_back ((uint8_t) (q >> 8));
        b.push_back ((uint8_t) (q >> 16));
    }

    auto* f = std::fopen (path.c_str(), "wb");

    if (f == nullptr)
        return false;

    const auto ok = std::fwrite (b.data(), 1, b.size(), f) == b.size();
    // Closing comes first in the condition so that the file is closed even after a short write;
    // buffered data may also fail only here.
    return std::fclose (f) == 0 && ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <output folder> [name=value ...]\n", argv[0]);
        return 2;
    }

    const FlushDenormals flush; // as the processor does for each block

    const std::string folder = argv[1];
    FuzzEngine::Controls controls;
    double rate = 48000, seconds = 6;

    // Settings apply in order, so a repeated name keeps its last value. A malformed or unknown one
    // ends the run with 2 before any file is written.
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto eq = arg.find ('=');

        if (eq == std::string::npos)
        {
            std::fprintf (stderr, "bad setting '%s'\n", argv[i]);
            return 2;
        }

        const auto name = arg.substr (0, eq);
        const auto value = std::strtod (arg.c_str() + eq + 1, nullptr);
        bool known = false;

        for (const auto& s : floatSettings)
            if (name == s.name)
            {
                controls.*s.field = (float) value;
                known = true;
            }

        if (name == "free" || name == "dive" || name == "roam")
        {
            (name == "free" ? controls.free : name == "dive" ? controls.dive : controls.roam) = value > 0.5;
            known = true;
        }

        if (name == "rate" || name == "seconds")
        {
            (name == "rate" ? rate : seconds) = value;
            known = true;
        }

        if (! known)
        {
            std::fprintf (stderr, "unknown setting '%s'\n", name.c_str());
            return 2;
        }
    }

    const auto frames = (size_t) (rate * seconds);
    std::vector<float> dry (2 * frames);

    for (size_t n = 0; n < frames; ++n)
        dry[2 * n] = dry[2 * n + 1] = phrase ((double) n / rate);

    // Written before any rendering, so an unusable folder is reported at once.
    if (! writeWav (folder + "/dry.wav", dry, (uint32_t) rate))
    {
        std::fprintf (stderr, "cannot write to %s\n", folder.c_str());
        return 1;
    }

    auto engine = std::make_unique<FuzzEngine>();

    for (int mode = 0; mode < 4; ++mode)
    {
        // One engine serves all four modes, and is prepared again at the given rate before each
        // render.
        engine->prepare (rate);
        controls.mode = mode;
        std::vector<float> out (2 * frames);
        float peakWet = 0;

        for (size_t n = 0; n < frames; ++n)
        {
            const auto t = (double) n / rate;
            // With the default 6 seconds this holds from 0.05 to just under 5.7, so the effect is
            // on before the first note at 0.10.
            controls.engage = t >= 0.05 && t < seconds - 0.3;
            const auto o = engine->process ({ dry[2 * n], dry[2 * n + 1] }, controls);
            out[2 * n] = o[0];
            out[2 * n + 1] = o[1];
            // Read after every frame to catch the peak of the whole render, whereas oscFrequency
            // is read once, after the last frame.
            peakWet = std::fmax (peakWet, engine->wetLevel.load());
        }

        const auto path = folder + "/" + modeNames[mode] + ".wav";

        if (! writeWav (path, out, (uint32_t) rate))
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }

        std::printf (
            "%s: peak wet %.3f, last oscillator %.1f Hz\n", path.c_str(), peakWet, engine->oscFrequency.load());
    }

    return 0;
}
