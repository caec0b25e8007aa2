#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class LaneMath;

// The per-sample stereo fuzz engine. Plain standard C++, no framework: the
// processor owns one by value and calls process() once per sample.
class FuzzEngine
{
public:
    // Snapshot of the user's controls; any values are accepted (clamped inside).
    struct Controls
    {
        float x = 0.25f, y = 0.25f, fuzz = 0.55f, starve = 0.3f, gate = 0.2f, howl = 0.3f, sub = 0.1f, motion = 0.25f,
              mix = 1.0f, output = -9.0f;
        bool engage = false, free = false, dive = false, roam = false;
        int32_t mode = 0;
    };

    static constexpr int scopeSize = 96;

    FuzzEngine();
    ~FuzzEngine();

    // Not on the audio thread: sizes the delay lines, then resets.
    void prepare (double rate);
    // Audio thread safe: silences the chain and the status values.
    void reset();
    // While the effect sounds, an input sample beyond +-64 counts as +-64 (non-finite ones as 0).
    std::array<float, 2> process (std::array<float, 2> in, const Controls& controls);

    // One channel in one pass, for a mono bus: the output, oscFrequency and scope are exactly those of
    // process ({ in, in }, controls)'s left channel. wetLevel is this channel's own wet level, where
    // process also counts the right channel's pass (it differs from the left one through the pitch
    // drift), which a mono bus never hears. Use one or the other between two prepares or resets.
    float processMono (float in, const Controls& controls);

    // processMono on each sample of a run in turn, in place: the same output and status bits. While
    // engaged it takes two samples at a time through the lanes, so it costs less than those calls.
    void processMonoBlock (float* samples, int numSamples, const Controls& controls);

    // A whole block at rest: when process() would take its idle path for every sample (not
    // engaged, fade at 0, nothing left to clear), sanitises the samples in place, publishes the
    // idle status and returns true, leaving the engine exactly as those calls would. Otherwise
    // it changes nothing and returns false. right may equal left (one channel).
    bool processRestingBlock (float* left, float* right, int numSamples, const Controls& controls);

    // The engine as first written, one channel and one sub-step at a time through the C library,
    // instead of both channels' sub-steps together in lanes: the same output bits, kept as the
    // reference that the lane code is checked and measured against. Not while processing.
    void useReferencePath (bool reference);

    // What the engine derives from its sample rate, in prepare rather than per sample: the only place
    // where the C library's exp is called.
    struct RateConstants
    {
        float smoothingCoeff, attackCoeff, releaseCoeff, dcPole, fadeStep, rateAsFloat, frequencyCeiling;
        float gateOpenCoeff, gateCloseCoeff, lowpassCoeff;
        double samplePeriod, oversampledRate;

        static RateConstants of (double sampleRate);
    };

    // Status for the editor, written by the audio thread with release stores.
    std::atomic<float> wetLevel { 0 }, oscFrequency { 0 };
    std::array<std::atomic<float>, scopeSize> scope; // all 0 at construction

private:
    friend struct FuzzEngineProbe;

    struct ChannelState
    {
        float envelope = 0;
        float gateGain = 0;
        float lastInput = 0;
        float crossingInput = 0;
        float dividerSign = 1;
        float holdPhase = 0;
        float heldSample = 0;
        float dcIn = 0;
        float dcOut = 0;
        double phase = 0;
        std::array<float, 4> lowpass {};
    };

    struct Frame;

    // Who shares a pass through the lanes: both channels of one sample, one channel's sample, or two
    // samples of one channel, one after the other.
    enum class Lanes
    {
        bothChannels,
        oneChannel,
        twoSamples
    };

    struct PassResult
    {
        float out, wet, frequency;
    };

    // The last argument and result of one control-rate libm call: the same argument gives the same
    // result, so it is only called when its argument changes.
    struct RememberedCall
    {
        float argument = 0, value = 0;
        bool valid = false;
    };

    // A mono bus's last delay write, tanh still to take: it rides in a free lane of the next sample's
    // first tanh, unless that sample reads the slot first or anything else comes before.
    struct PendingWrite
    {
        std::size_t index = 0;
        float argument = 0;
        bool pending = false;
    };

    // A sine of the modulation clock worked out a sample ahead, while the lanes wait on their chains
    // of dependent operations; used when the argument then is the same, bit for bit.
    struct RememberedSine
    {
        double argument = 0, value = 0;
        bool valid = false;
    };

    static double sine (const RememberedSine& memory, double argument);
    // value rounded to float; false where a value within twice the near sines' bound of it could round
    // otherwise.
    static bool roundsSurely (double value, float& rounded);
    static void lookAhead (RememberedSine& memory, double argument);

    void finishLineWrite();
    void clearChain();
    void smoothControls (const Controls& controls);
    // Moves the fade; on an idle sample does the idle work and returns false.
    bool advanceFade (const Controls& controls);
    // Kept out of line so that the idle path stays a short call.
    std::array<float, 2> processEngaged (std::array<float, 2> in, const Controls& controls);
    float processEngagedMono (float in, const Controls& controls);
    // The per-sample work before and after the channel passes.
    // slot: which of the remembered clock sines to look in (the first or second sample of a pair).
    template <bool remember> Frame beginEngagedSample (const Controls& controls, std::size_t slot = 0);
    template <typename Call> float remembered (RememberedCall& memory, float argument, Call&& call);
    // Both channels (or the one of a mono bus, or two of its samples) at once: their four sub-steps
    // in the lanes of LaneMath. frames: one per sample.
    template <Lanes lanes>
    void processInLanes (const float* in, float* out, const Frame* frames, const Controls& controls);
    void processMonoPair (float* samples, const Controls& controls);
    void advanceWriteIndex();
    void publish (float leftOut, float peak);
    PassResult channelPass (std::size_t c, float input, const Frame& frame, const Controls& controls);

    const LaneMath* laneMath;
    bool inLanes = false;
    RememberedCall thresholdPower, outputPower, frequencyPower, biasTanh;

    PendingWrite lineWrite;
    // Two of each: for the next sample, and for the one after it when samples go in pairs.
    std::array<RememberedSine, 2> wobbleSines, chopSines, roamXSines, roamYSines, driftSines;

    std::array<ChannelState, 2> channels {};
    std::array<std::vector<float>, 2> delayLines;
    Controls smoothed;
    double sampleRate = 48000;
    RateConstants rates = RateConstants::of (sampleRate);
    double clock = 0;
    float fade = 0;
    float diveAmount = 0;
    uint64_t writeIndex = 0;
    uint64_t scopeIndex = 0;
    int32_t scopeCounter = 0;
    bool active = false;
    float longestDelay = 0;
};
