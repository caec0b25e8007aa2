// The built LV2 library as a host runs it: engaged blocks through the stereo and the mono plug-in,
// and the mono plug-in's cost as a share of the stereo one's, measured side by side.
#include <lv2/core/lv2.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr std::uint32_t blockSize = 256;
// Control ports are 0 to 22 and port 23 lies between them and the audio ports, which start at 24.
// Audio inputs come before outputs: stereo reads 24 and 25 and writes 26 and 27, mono reads 24 and
// writes 25.
constexpr std::uint32_t numControls = 23, engagePort = 10, firstAudioPort = numControls + 1;

// One engaged instance at the defaults, fed a tone; no host features, as lv2apply runs it.
class Instance
{
public:
    // A missing entry point, descriptor or handle leaves handle null and the ports unconnected, so
    // callers must check ok() before run().
    Instance (void* library, int index, int channelCount) : channels (channelCount)
    {
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry ((std::uint32_t) index) : nullptr;
        handle = descriptor != nullptr ? descriptor->instantiate (descriptor, rate, "", nullptr) : nullptr;
        if (handle == nullptr)
            return;

        // One value per control port, in port order; the count must stay equal to numControls.
        const float defaults[numControls] = { 0.25f, 0.25f, 0.55f, 0.3f, 0.2f, 0.3f, 0.1f, 0.25f, 1.0f, -9.0f, 1, 0,
                                              0,     0,     0,     0,    0,    0,    -1,   -1,    -1,   -1,    -1 };
        std::memcpy (controls.data(), defaults, sizeof (defaults));
        controls[engagePort] = 1.0f;
        // The plug-in is given addresses inside this object, so an Instance must not be copied or
        // moved once constructed.
        for (std::uint32_t i = 0; i < numControls; ++i)
            descriptor->connect_port (handle, i, &controls[i]);
        descriptor->connect_port (handle, numControls, nullptr);
        for (int c = 0; c < channels; ++c)
        {
            descriptor->connect_port (handle, firstAudioPort + (std::uint32_t) c, in[(size_t) c].data());
            descriptor->connect_port (handle, firstAudioPort + (std::uint32_t) (channels + c), out[(size_t) c].data());
        }
        descriptor->activate (handle);
    }

    ~Instance()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
    }

    // Filling the input is part of the timed work. The tone is about 237 Hz (0.031 * 48000 / 2
    // pi), and the second channel runs one radian ahead, so the stereo inputs differ.
    void run()
    {
        for (int c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < blockSize; ++i)
                in[(size_t) c][i] = 0.3f * std::sin (0.031f * (float) (clock + i) + (float) c);
        clock += blockSize;
        descriptor->run (handle, blockSize);
        benchmark::DoNotOptimize (out[0][0]);
    }

    bool ok() const { return handle != nullptr; }

private:
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    int channels;
    std::array<float, numControls> controls {};
    // Sized for two channels; a mono instance uses only the first of each.
    std::array<std::array<float, blockSize>, 2> in {}, out {};
    std::uint32_t clock = 0;
};

// Must outlive each Instance made from it, because cleanup runs code inside the library. Declaring
// it first in a benchmark ensures that, as locals are destroyed in reverse order.
struct Library
{
    // RTLD_NOW resolves the symbols here, so no lazy binding lands in the timed loop.
    void* handle = dlopen (GNARLBOX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ~Library()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
};

void reportRealtime (benchmark::State& state, double blocks)
{
    state.counters["realtime"] = benchmark::Counter (blocks * blockSize / rate, benchmark::Counter::kIsRate);
}

void BM_Lv2Engaged (benchmark::State& state)
{
    Library library;
    // Argument 0 picks descriptor 0 with two channels, argument 1 picks descriptor 1 with one.
    Instance plugin (library.handle, (int) state.range (0), state.range (0) == 0 ? 2 : 1);
    if (! plugin.ok())
    {
        state.SkipWithError ("the LV2 library did not load");
        return;
    }
    for (auto _ : state)
        plugin.run();
    reportRealtime (state, (double) state.iterations());
}
BENCHMARK (BM_Lv2Engaged)->ArgName ("mono")->Arg (0)->Arg (1);

// Both plug-ins in one loop, block by block: the mono one's time over the stereo one's.
void BM_Lv2MonoShareOfStereo (benchmark::State& state)
{
    Library library;
    Instance stereo (library.handle, 0, 2), mono (library.handle, 1, 1);
    if (! stereo.ok() || ! mono.ok())
    {
        state.SkipWithError ("the LV2 library did not load");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration stereoTime {}, monoTime {};
    for (auto _ : state)
    {
        // Alternating the two within each iteration exposes both to the same changes in machine
        // speed. The middle reading ends one span and starts the other.
        const auto start = Clock::now();
        stereo.run();
        const auto middle = Clock::now();
        mono.run();
        monoTime += Clock::now() - middle;
        stereoTime += middle - start;
    }
    // A ratio of totals, so the iteration count cancels out: 300 ticks over 400 gives 0.75. The
    // floor of 1 avoids dividing by zero.
    state.counters["monoShare"] = (double) monoTime.count() / (double) std::max<Clock::rep> (1, stereoTime.count());
}
BENCHMARK (BM_Lv2MonoShareOfStereo)->MinTime (2.0);
} // namespace
