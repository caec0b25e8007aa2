// The engine engaged on the benchmarks' plucked input at 48 kHz, for counting the instructions it
// executes where there are no hardware counters: scripts/count-arm.sh runs it under qemu with two
// lengths and divides the difference of the counts by the difference of the lengths.
//
//   gnarlbox-counted-run reference|lanes stereo|mono MODE SAMPLES
//
// stereo calls process() for each sample; mono hands processMonoBlock runs of a host's 256. Prints a
// checksum of every output bit: the reference path and the lanes give the same one where they agree.

#include "FuzzEngine.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FlushDenormals.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 256;

// Half a second, repeated: worked out once, whatever the length, so its cost drops out of the difference.
std::vector<float> pluckedInput()
{
    std::vector<float> v (24000);

    for (size_t n = 0; n < v.size(); ++n)
    {
        const auto t = (double) n / rate;
        v[n] =
            (float) (0.5 * std::exp (-4.0 * t) * (std::sin (2 * M_PI * 110 * t) + 0.3 * std::sin (2 * M_PI * 330 * t)));
    }

    return v;
}

void mix (uint64_t& checksum, float v)
{
    uint32_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    checksum = (checksum ^ bits) * 0x100000001b3u;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string path = argc == 5 ? argv[1] : "", bus = argc == 5 ? argv[2] : "";
    const auto samples = argc == 5 ? std::strtol (argv[4], nullptr, 10) : 0;

    if ((path != "reference" && path != "lanes") || (bus != "stereo" && bus != "mono") || samples <= 0
        || samples % hostBlock != 0)
    {
        std::fprintf (
            stderr, "usage: %s reference|lanes stereo|mono MODE SAMPLES (a multiple of %d)\n", argv[0], hostBlock);
        return 2;
    }

    FlushDenormals flush;
    const auto input = pluckedInput();
    auto engine = std::make_unique<FuzzEngine>();
    engine->useReferencePath (path == "reference");
    engine->prepare (rate);

    FuzzEngine::Controls controls;
    controls.engage = true;
    controls.mode = (int32_t) std::strtol (argv[3], nullptr, 10);

    uint64_t checksum = 0xcbf29ce484222325u;
    std::vector<float> block (hostBlock);

    for (long start = 0; start < samples; start += hostBlock)
    {
        if (bus == "stereo")
        {
            for (long n = start; n < start + hostBlock; ++n)
            {
                const auto x = input[(size_t) n % input.size()];
                const auto out = engine->process ({ x, x }, controls);
                mix (checksum, out[0]);
                mix (checksum, out[1]);
            }
        }
        else
        {
            for (int i = 0; i < hostBlock; ++i)
                block[(size_t) i] = input[(size_t) (start + i) % input.size()];

            engine->processMonoBlock (block.data(), hostBlock, controls);

            for (const auto v : block)
                mix (checksum, v);
        }
    }

    std::printf ("%s %s mode %d, %ld samples: checksum %016" PRIx64 "\n",
                 path.c_str(),
                 bus.c_str(),
                 (int) controls.mode,
                 samples,
                 checksum);
    return 0;
}
