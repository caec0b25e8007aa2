/*
 * Plays samples through the FuzzEngine and checks what comes out, often by running two engines
 * that must agree bit for bit. A typical test prepares an engine, fills a Controls, may let the
 * glides arrive with settle, then calls process and reads the output, the public status values or,
 * through FuzzEngineProbe, private state. Order matters: an unprepared engine passes its input
 * through, the fade takes 193 calls at 48 kHz to open or close, and reset clears the chain yet
 * keeps the glide, which settle builds on. The later tests hold the block and lane paths to the
 * results of the per-sample and reference paths.
 */
#include "FuzzEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FlushDenormals.h"

// The tests compare results exactly on purpose: bit for bit, or as zero of either sign.
template <typename Number> bool identical (Number a, Number b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }

// Accepts +0 and -0 but rejects subnormals, so a state value that has merely decayed to something
// tiny does not pass as cleared.
template <typename Number> bool isZero (Number v) { return std::fpclassify (v) == FP_ZERO; }

// Read access to the engine's private state for the few facts that no output shows.
struct FuzzEngineProbe
{
    // The struct sits in the global namespace, outside the unnamed one below, so that the engine
    // can name it as the one type allowed to read its private members. Moving it into the unnamed
    // namespace would make it a different type and lose that access.
    static float fade (const FuzzEngine& e) { return e.fade; }
    static bool active (const FuzzEngine& e) { return e.active; }
    static double sampleRate (const FuzzEngine& e) { return e.sampleRate; }
    static double clock (const FuzzEngine& e) { return e.clock; }
    static float diveAmount (const FuzzEngine& e) { return e.diveAmount; }
    static uint64_t writeIndex (const FuzzEngine& e) { return e.writeIndex; }
    static uint64_t scopeIndex (const FuzzEngine& e) { return e.scopeIndex; }
    static int32_t scopeCounter (const FuzzEngine& e) { return e.scopeCounter; }
    // Returns a reference into the live engine: a caller that wants a snapshot has to copy it, as
    // the idle test does with a plain auto, or later process calls will change what it sees.
    static const FuzzEngine::Controls& smoothed (const FuzzEngine& e) { return e.smoothed; }
    static size_t lineLength (const FuzzEngine& e, int c) { return e.delayLines[(size_t) c].size(); }
    static std::vector<float>& line (FuzzEngine& e, int c) { return e.delayLines[(size_t) c]; }
    static auto& channel (FuzzEngine& e, int c) { return e.channels[(size_t) c]; }
    static bool roundsSurely (double value, float& rounded) { return FuzzEngine::roundsSurely (value, rounded); }

    // Marks the sample most recently written to both lines, so the next reads find it after exactly the delay.
    static void markLastWrite (FuzzEngine& e, float value)
    {
        // writeIndex names the slot to be written next, so the newest sample lies one behind it.
        // Adding the size before subtracting keeps the unsigned sum from wrapping at index 0: with
        // 5768 slots, index 0 gives 5767 and index 17 gives 16.
        for (auto& line : e.delayLines)
            line[(e.writeIndex + line.size() - 1) % line.size()] = value;
    }

    // Puts a non-cleared value into every field of both channels and every line sample.
    static void dirty (FuzzEngine& e)
    {
        // The values differ from the cleared state in each field, including the divider sign,
        // whose cleared value is +1 and not 0. A field added to the channel state should get a
        // value here and a check in isCleared, or a forgotten clear would go unnoticed.
        for (auto& ch : e.channels)
        {
            ch.envelope = 0.5f;
            ch.gateGain = 0.25f;
            ch.lastInput = 0.125f;
            ch.crossingInput = 0.125f;
            ch.dividerSign = -1.0f;
            ch.holdPhase = 0.75f;
            ch.heldSample = 0.375f;
            ch.dcIn = 0.0625f;
            ch.dcOut = -0.0625f;
            ch.phase = 1.5;
            ch.lowpass = { 0.1f, 0.2f, 0.3f, 0.4f };
        }

        for (auto& line : e.delayLines)
            std::fill (line.begin(), line.end(), 0.7f);

        // Also off its cleared value of 0, and recognisable later: the idle test looks for exactly
        // 17 to show that idle calls do not advance the index.
        e.writeIndex = 17;
    }

    // Looks at the two channels, both delay lines and the write index. The fade, the clock, the
    // dive, the glide and the scope are left out on purpose of the comparison, because going idle
    // and resetting treat them differently and the tests check them one by one.
    static bool isCleared (FuzzEngine& e)
    {
        for (auto& ch : e.channels)
        {
            // dividerSign is compared with +1 by its bits; the other fields may be zero of either
            // sign.
            if (! isZero (ch.envelope) || ! isZero (ch.gateGain) || ! isZero (ch.lastInput)
                || ! isZero (ch.crossingInput) || ! identical (ch.dividerSign, 1.0f) || ! isZero (ch.holdPhase)
                || ! isZero (ch.heldSample) || ! isZero (ch.dcIn) || ! isZero (ch.dcOut) || ! isZero (ch.phase))
                return false;

            for (auto p : ch.lowpass)
                if (! isZero (p))
                    return false;
        }

        for (auto& line : e.delayLines)
            for (auto v : line)
                if (! isZero (v))
                    return false;

        return e.writeIndex == 0;
    }
};

namespace
{
using Probe = FuzzEngineProbe;
using Controls = FuzzEngine::Controls;

// Used both as hostile samples and as hostile control values. Since nan compares unequal to
// itself, results that may hold it are compared through bits or identical and not with ==.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Returns the float's representation as an integer, so that +0 and -0 count as different, two
// equal NaN patterns count as the same, and a failed assertion prints the exact pattern.
uint32_t bits (float f)
{
    uint32_t u;
    std::memcpy (&u, &f, sizeof (u));
    return u;
}

// The default controls with only the effect switched on. Several tests lean on those defaults, for
// instance on sub starting at 0.1, so changing a default in the engine also moves expected numbers
// here.
Controls engagedControls()
{
    Controls c;
    c.engage = true;
    return c;
}

// Gives a fresh engine with its lines sized for the rate, the fade at 0 and the chain cleared.
// Nothing has glided yet: smoothed controls start from their defaults, which is why tests of a
// fixed setting call settle next.
std::unique_ptr<FuzzEngine> preparedEngine (double rate = 48000.0)
{
    auto e = std::make_unique<FuzzEngine>();
    e->prepare (rate);
    return e;
}

// A guitar-like test input: a decaying 110 Hz tone with two overtones.
float pluck (int n, double rate = 48000.0)
{
    // The three sines can add up to at most 0.6 * (1 + 0.4 + 0.2) = 0.96, so the tone stays inside
    // full scale, and it starts at exactly 0 for n = 0. After one second the envelope is down to
    // e^-3, about 0.05, so long tests wrap n to strike it again.
    const auto t = n / rate;
    const auto env = std::exp (-3.0 * t);
    return (float) (0.6 * env
                    * (std::sin (2 * M_PI * 110 * t) + 0.4 * std::sin (2 * M_PI * 220 * t)
                       + 0.2 * std::sin (2 * M_PI * 330 * t)));
}

//==============================================================================
TEST (EngineEntry, IdleEngineReturnsEveryInputBitForBit)
{
    // The engine is prepared but not engaged, so what counts is the bypass itself. The list holds
    // values that arithmetic could alter: a negative zero, subnormals, and magnitudes far past
    // full scale that a clamp would cut.
    auto engine = preparedEngine();
    const Controls idle;
    const float inputs[] = { 0.0f,
                             -0.0f,
                             0.5f,
                             -0.75f,
                             1.5f,
                             -3.0e7f,
                             1.0e-40f,
                             -1.0e-45f,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::min() };

    // Each value is paired with each other one, 100 calls on the same engine, so a left sample
    // that leaked into the right channel, or into a later call, would show up as a wrong bit
    // pattern.
    for (auto l : inputs)
        for (auto r : inputs)
        {
            const auto out = engine->process ({ l, r }, idle);
            ASSERT_EQ (bits (out[0]), bits (l));
            ASSERT_EQ (bits (out[1]), bits (r));
            ASSERT_EQ (engine->wetLevel.load(), 0.0f);
        }

    EXPECT_FALSE (Probe::active (*engine));
}

TEST (EngineEntry, NonFiniteInputCountsAsZero)
{
    const float bad[] = { nan, -nan, inf, -inf };

    for (auto b : bad)
    {
        // A new engine for each bad value keeps anything one of them might leave in the state from
        // hiding what the next one does.
        auto engine = preparedEngine();
        const auto idleOut = engine->process ({ b, 0.25f }, Controls {});
        // Idle, the bad sample comes back as positive zero, while the good sample beside it is
        // returned as it was.
        EXPECT_EQ (bits (idleOut[0]), bits (0.0f));
        EXPECT_EQ (idleOut[1], 0.25f);

        // Engaged: the bad sample must behave exactly like a zero in the same place.
        auto reference = preparedEngine();
        const auto c = engagedControls();

        for (int n = 0; n < 2000; ++n)
        {
            const auto x = pluck (n);
            // Each call carries exactly one bad sample: normally on the right, and on the left
            // whenever n % 7 is 3. Both channels therefore meet good and bad samples next to each
            // other while the reference gets 0 in the same places.
            const bool poison = n % 7 == 3;
            const auto a = engine->process ({ poison ? b : x, poison ? x : b }, c);
            const auto z = reference->process ({ poison ? 0.0f : x, poison ? x : 0.0f }, c);
            ASSERT_EQ (bits (a[0]), bits (z[0])) << n;
            ASSERT_EQ (bits (a[1]), bits (z[1])) << n;
        }
    }
}

TEST (EngineEntry, UnpreparedEngineReturnsItsInputUnchanged)
{
    // No prepare call, so the engine has no rate or lines to work with. It then hands back even
    // NaN and infinity untouched, unlike a prepared engine, which turns them into 0.
    FuzzEngine engine;
    const auto c = engagedControls();
    const float inputs[] = { 0.5f, -2.0f, nan, inf, 1.0e-42f };

    // 300 engaged calls would complete a 48 kHz ramp with plenty to spare. The fade still being 0
    // afterwards shows that the engine returned before touching its state, and not merely that the
    // output happened to match.
    for (int n = 0; n < 300; ++n)
    {
        const auto l = inputs[n % 5], r = inputs[(n + 2) % 5];
        const auto out = engine.process ({ l, r }, c);
        ASSERT_EQ (bits (out[0]), bits (l));
        ASSERT_EQ (bits (out[1]), bits (r));
    }

    EXPECT_EQ (Probe::fade (engine), 0.0f);
    EXPECT_EQ (engine.wetLevel.load(), 0.0f);
    EXPECT_EQ (engine.oscFrequency.load(), 0.0f);

    for (auto& slot : engine.scope)
        EXPECT_EQ (slot.load(), 0.0f);
}

//==============================================================================
struct RateCase
{
    // requested goes to prepare and rate is what the engine should settle on. The line length fits
    // 0.12 s plus 8 samples: 0.12 * 48000 + 8 = 5768, and 0.12 * 44100 + 8 = 5300.
    double requested;
    double rate;
    size_t lineLength;
    // The ramp is 4 ms long, so 8 kHz needs 32 calls, and 44.1 kHz needs 177 because 176.4 is not
    // whole. At 48 kHz it is 193 and not 192, since 192 float additions of 1/192 end just below 1;
    // 768 kHz needs its one extra call in the same way.
    int callsToFullFade;
};

// Adds nothing of its own; it only ties RateCase to the parameterised test below.
class EngineRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (EngineRates, PrepareSetsRateLinesAndRampLength)
{
    const auto& p = GetParam();
    auto engine = preparedEngine (p.requested);

    // Compared exactly, because an accepted rate must be stored as given and a refused one must
    // become precisely the limit.
    EXPECT_EQ (Probe::sampleRate (*engine), p.rate);
    EXPECT_EQ (Probe::lineLength (*engine, 0), p.lineLength);
    EXPECT_EQ (Probe::lineLength (*engine, 1), p.lineLength);

    const auto c = engagedControls();
    int calls = 0;

    // The limit of 10000 calls lies well above the longest expected ramp of 3073, so a fade that
    // stalls below 1 ends in a failed count and not in an endless loop.
    while (Probe::fade (*engine) < 1.0f && calls < 10000)
    {
        engine->process ({ 0.1f, 0.1f }, c);
        ++calls;
    }

    EXPECT_EQ (calls, p.callsToFullFade);
}

// Rates are held to 8000 to 768000 Hz. Zero, negative, NaN and either infinity give the lower
// limit, so +infinity does not behave like 1.0e12 or 1.0e308, which are finite and give the upper
// one.
INSTANTIATE_TEST_SUITE_P (Rates,
                          EngineRates,
                          ::testing::Values (RateCase { 0.0, 8000.0, 968, 32 },
                                             RateCase { -44100.0, 8000.0, 968, 32 },
                                             RateCase { std::nan (""), 8000.0, 968, 32 },
                                             RateCase { HUGE_VAL, 8000.0, 968, 32 },
                                             RateCase { -HUGE_VAL, 8000.0, 968, 32 },
                                             RateCase { 7999.0, 8000.0, 968, 32 },
                                             RateCase { 44100.0, 44100.0, 5300, 177 },
                                             RateCase { 48000.0, 48000.0, 5768, 193 },
                                             RateCase { 96000.0, 96000.0, 11528, 384 },
                                             RateCase { 768000.0, 768000.0, 92168, 3073 },
                                             RateCase { 1.0e12, 768000.0, 92168, 3073 },
                                             RateCase { 1.0e308, 768000.0, 92168, 3073 }));

TEST (EngineEntry, PrepareAgainResizesAndReturnsControlsToDefaults)
{
    // Starts at the higher rate so that the second prepare has to shrink the lines, from 11528
    // samples to 5300, with audio and a moved fuzz glide already in the engine.
    auto engine = preparedEngine (96000.0);
    auto c = engagedControls();
    c.fuzz = 1.0f;

    for (int n = 0; n < 5000; ++n)
        engine->process ({ pluck (n), pluck (n) }, c);

    engine->prepare (44100.0);

    EXPECT_EQ (Probe::lineLength (*engine, 0), 5300u);
    // This is where prepare differs from reset: prepare puts the smoothed controls back at their
    // defaults, while reset keeps them.
    EXPECT_EQ (Probe::smoothed (*engine).fuzz, Controls {}.fuzz);
    EXPECT_EQ (Probe::fade (*engine), 0.0f);
    EXPECT_TRUE (Probe::isCleared (*engine));
}

//==============================================================================
TEST (EngineFade, RampTakes193CallsAt48kInBothDirections)
{
    auto engine = preparedEngine();
    auto c = engagedControls();

    // Counts calls from 1 so that the numbers match the ramp: the first call already moves the
    // fade by one step, call 192 still leaves it under 1, and call 193 reaches exactly 1.
    for (int call = 1; call <= 193; ++call)
    {
        engine->process ({ 0.5f, 0.5f }, c);

        if (call == 1)
        {
            EXPECT_EQ (Probe::fade (*engine), 1.0f / 192.0f);
        }

        if (call < 193)
        {
            ASSERT_LT (Probe::fade (*engine), 1.0f) << call;
        }
    }

    EXPECT_EQ (Probe::fade (*engine), 1.0f);

    c.engage = false;

    // The way down needs the same number of calls. Through 192 of them the chain still runs and
    // the engine counts as active, though engage has been off since the first.
    for (int call = 1; call <= 192; ++call)
    {
        engine->process ({ 0.5f, 0.5f }, c);
        ASSERT_GT (Probe::fade (*engine), 0.0f) << call;
        ASSERT_TRUE (Probe::active (*engine)) << call;
    }

    // The 193rd call takes the fade to 0 and is itself already idle: it returns the input exactly,
    // with no wet remainder mixed in.
    const auto out = engine->process ({ 0.5f, -0.25f }, c);
    EXPECT_EQ (Probe::fade (*engine), 0.0f);
    EXPECT_FALSE (Probe::active (*engine));
    EXPECT_EQ (out[0], 0.5f);
    EXPECT_EQ (out[1], -0.25f);
}

TEST (EngineFade, ReleaseBeforeFullEngageRampsBackFromWhereItWas)
{
    auto engine = preparedEngine();
    auto c = engagedControls();

    // 50 calls bring the fade to roughly 50/192. Releasing from there has to take as many steps
    // back, not the full 193 calls and not a jump to 0.
    for (int n = 0; n < 50; ++n)
        engine->process ({ 0.2f, 0.2f }, c);

    c.engage = false;
    int chainCalls = 0;

    while (Probe::active (*engine) && chainCalls < 1000)
    {
        engine->process ({ 0.2f, 0.2f }, c);
        ++chainCalls;
    }

    EXPECT_EQ (chainCalls, 50); // 49 chain calls, the 50th is idle
}

TEST (EngineFade, ResetRestartsTheRampWhileEngaged)
{
    auto engine = preparedEngine();
    const auto c = engagedControls();

    // 400 calls are more than twice the ramp, so the fade sits at 1 when reset arrives.
    for (int n = 0; n < 400; ++n)
        engine->process ({ 0.2f, 0.2f }, c);

    engine->reset();
    EXPECT_EQ (Probe::fade (*engine), 0.0f);

    // Engage never went off, yet the fade climbs again from 0 by its first step. After a reset the
    // effect therefore comes back over a whole ramp.
    engine->process ({ 0.2f, 0.2f }, c);
    EXPECT_EQ (Probe::fade (*engine), 1.0f / 192.0f);
}

//==============================================================================
TEST (EngineIdle, FirstIdleCallClearsTheChainOnceAndKeepsTheRest)
{
    auto engine = preparedEngine();
    auto c = engagedControls();
    c.dive = true;
    c.fuzz = 0.9f;

    // Fills the state with real material first and gets the clock, the dive, the glide and the
    // scope moving, so that the values compared further down are not simply their starting ones.
    for (int n = 0; n < 3000; ++n)
        engine->process ({ pluck (n), -pluck (n) }, c);

    Probe::dirty (*engine);
    c.engage = false;

    // 192 of the 193 release calls. The chain is still processing here, which the check after the
    // loop confirms: clearing must wait for the fade to reach 0, or the tail would be cut off.
    for (int n = 0; n < 192; ++n)
        engine->process ({ 0.1f, 0.1f }, c);

    ASSERT_FALSE (Probe::isCleared (*engine));

    // Snapshots taken by value just before the call that goes idle. They have to be read here,
    // after the last chain call, because that call still advances these values.
    const auto clock = Probe::clock (*engine);
    const auto smoothed = Probe::smoothed (*engine);
    const auto dive = Probe::diveAmount (*engine);
    const auto scopeIndex = Probe::scopeIndex (*engine);
    const auto scopeCounter = Probe::scopeCounter (*engine);
    const auto osc = engine->oscFrequency.load();
    std::vector<float> scope;

    for (auto& s : engine->scope)
        scope.push_back (s.load());

    // The call that goes idle. It should wipe the channels, the lines and the write index, and
    // leave the values saved above as they were, including the oscillator frequency and the scope.
    engine->process ({ 0.1f, 0.1f }, c);

    EXPECT_TRUE (Probe::isCleared (*engine));
    EXPECT_EQ (Probe::clock (*engine), clock);
    EXPECT_EQ (std::memcmp (&Probe::smoothed (*engine), &smoothed, sizeof (smoothed)), 0);
    EXPECT_EQ (Probe::diveAmount (*engine), dive);
    EXPECT_EQ (Probe::scopeIndex (*engine), scopeIndex);
    EXPECT_EQ (Probe::scopeCounter (*engine), scopeCounter);
    EXPECT_EQ (engine->oscFrequency.load(), osc);

    for (size_t i = 0; i < scope.size(); ++i)
        EXPECT_EQ (engine->scope[i].load(), scope[i]);

    // Once cleared, idle calls leave the state alone.
    Probe::dirty (*engine);

    // The state was dirtied again while the engine was idle. If idle calls cleared each time, this
    // dirt would vanish; that it survives 1000 calls shows the clearing belongs to the change from
    // active to idle.
    for (int n = 0; n < 1000; ++n)
        engine->process ({ pluck (n), pluck (n) }, c);

    EXPECT_EQ (Probe::channel (*engine, 1).dividerSign, -1.0f);
    EXPECT_EQ (Probe::line (*engine, 0)[100], 0.7f);
    EXPECT_EQ (Probe::writeIndex (*engine), 17u);
    EXPECT_EQ (Probe::smoothed (*engine).fuzz, smoothed.fuzz);
}

TEST (EngineIdle, ResetClearsChainAndStatusButKeepsTheGlide)
{
    auto engine = preparedEngine();
    auto c = engagedControls();
    c.fuzz = 1.0f;

    // 200 samples are well short of the 336 of the time constant, so fuzz is caught about 45 % of
    // the way (1 - e^(-200/336)). A glide that had already ended could not show whether reset
    // keeps it or jumps it to the target.
    for (int n = 0; n < 200; ++n)
        engine->process ({ pluck (n), pluck (n) }, c);

    const auto fuzz = Probe::smoothed (*engine).fuzz;
    // Makes sure that the glide really is between start and target; without these two checks the
    // comparison after reset could pass for the wrong reason.
    ASSERT_GT (fuzz, 0.55f);
    ASSERT_LT (fuzz, 0.99f);

    Probe::dirty (*engine);
    engine->reset();

    // The chain, the clock, the dive and the published values go back to their start, the smoothed
    // fuzz does not. settle depends on exactly this split.
    EXPECT_TRUE (Probe::isCleared (*engine));
    EXPECT_EQ (Probe::smoothed (*engine).fuzz, fuzz);
    EXPECT_EQ (Probe::clock (*engine), 0.0);
    EXPECT_EQ (Probe::diveAmount (*engine), 0.0f);
    EXPECT_FALSE (Probe::active (*engine));
    EXPECT_EQ (engine->wetLevel.load(), 0.0f);
    EXPECT_EQ (engine->oscFrequency.load(), 0.0f);

    for (auto& slot : engine->scope)
        EXPECT_EQ (slot.load(), 0.0f);
}

//==============================================================================
TEST (EngineSmoothing, SevenMillisecondGlideOnlyWhileEngaged)
{
    auto engine = preparedEngine();
    auto c = engagedControls();
    c.sub = 1.0f;

    // 7 ms at 48 kHz is 336 samples: 1 - 1/e of the way there.
    for (int n = 0; n < 336; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    // Turns the smoothed value into the fraction of its way from the default 0.1 to the target 1.
    // The expected 0.632 corresponds to a sub of about 0.1 + 0.9 * 0.632 = 0.669.
    const auto moved = (Probe::smoothed (*engine).sub - 0.1f) / 0.9f;
    EXPECT_NEAR (moved, 1.0 - std::exp (-1.0), 2.0e-3);

    // Releasing keeps smoothing through the fade-out, then the glide freezes.
    c.engage = false;

    // 193 calls take the fade to 0, and the last of them is idle. The value read next is thus
    // where the glide stopped, and 5000 more idle calls must not move it by a single bit.
    for (int n = 0; n < 193; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    const auto frozen = Probe::smoothed (*engine).sub;

    for (int n = 0; n < 5000; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    EXPECT_EQ (Probe::smoothed (*engine).sub, frozen);
}

// Each wild control must glide exactly as its clamped value would.
struct ClampCase
{
    // field is a pointer to a member, so one test body covers each float control; name only serves
    // to label the generated test.
    const char* name;
    float Controls::*field;
    float wild;
    float clamped;
};

// Empty fixture that carries a ClampCase into the test.
class EngineClamp : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P (EngineClamp, WildTargetGlidesLikeItsClampedValue)
{
    const auto& p = GetParam();
    // One engine gets the wild value and the other the value it should be held to. Comparing the
    // two tests the clamp through the sound itself, without a second copy of the engine's formulas
    // here.
    auto wild = preparedEngine();
    auto tame = preparedEngine();
    auto cw = engagedControls();
    auto ct = engagedControls();
    cw.*p.field = p.wild;
    ct.*p.field = p.clamped;

    // 3000 samples are about nine time constants, so the comparison covers the glide and its
    // arrival. Had the wild value entered the glide before being clamped, the first samples would
    // already differ.
    for (int n = 0; n < 3000; ++n)
    {
        const float x = pluck (n);
        const auto a = wild->process ({ x, -x }, cw);
        const auto b = tame->process ({ x, -x }, ct);
        ASSERT_EQ (bits (a[0]), bits (b[0])) << n;
        ASSERT_EQ (bits (a[1]), bits (b[1])) << n;
    }

    const auto& s = Probe::smoothed (*wild);
    EXPECT_EQ (bits (s.*p.field), bits (Probe::smoothed (*tame).*p.field));
    // Even two engines that agree could both have taken in a NaN, so the smoothed value is checked
    // on its own. A NaN that got into the glide would stay there, since each new value is built
    // from the last.
    EXPECT_TRUE (std::isfinite (s.*p.field));

    // When the clamped target equals the default there is nothing to glide to, and the value
    // rightly stays put. Otherwise it has to have moved, which rules out an engine that ignores
    // the control altogether.
    if (! identical (p.clamped, Controls {}.*p.field))
    {
        EXPECT_NE (s.*p.field, Controls {}.*p.field); // it did move toward the target
    }
}

// Builds 50 cases: nine controls with a range of 0 to 1 and the output level, each with NaN, both
// infinities, one value too high and one too low.
std::vector<ClampCase> clampCases()
{
    const std::pair<const char*, float Controls::*> unitFields[] = {
        { "x", &Controls::x },           { "y", &Controls::y },           { "fuzz", &Controls::fuzz },
        { "starve", &Controls::starve }, { "gate", &Controls::gate },     { "howl", &Controls::howl },
        { "sub", &Controls::sub },       { "motion", &Controls::motion }, { "mix", &Controls::mix }
    };
    std::vector<ClampCase> cases;

    for (auto& [name, field] : unitFields)
    {
        // NaN has no nearer end to be held to and is taken as 0, the same as minus infinity here.
        // The finite pair, 7.5 and -0.5, shows that ordinary out-of-range values go to the nearer
        // end.
        cases.push_back ({ name, field, nan, 0.0f });
        cases.push_back ({ name, field, inf, 1.0f });
        cases.push_back ({ name, field, -inf, 0.0f });
        cases.push_back ({ name, field, 7.5f, 1.0f });
        cases.push_back ({ name, field, -0.5f, 0.0f });
    }

    // The level runs from -24 to 0 dB, so 0 is its top: NaN and +infinity meet at the same value,
    // while for the other controls NaN lands at the bottom.
    cases.push_back ({ "output", &Controls::output, nan, 0.0f });
    cases.push_back ({ "output", &Controls::output, inf, 0.0f });
    cases.push_back ({ "output", &Controls::output, -inf, -24.0f });
    cases.push_back ({ "output", &Controls::output, 6.0f, 0.0f });
    cases.push_back ({ "output", &Controls::output, -40.0f, -24.0f });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          EngineClamp,
                          ::testing::ValuesIn (clampCases()),
                          [] (const auto& caseInfo)
                          {
                              // The test library wants unique names made of letters, digits and
                              // underscores, so a value such as -0.5 cannot appear as it is. Each
                              // control has one case of each kind, which makes the word
                              // sufficient: x with 7.5 becomes x_High.
                              auto v = caseInfo.param.wild;
                              std::string w = std::isnan (v)   ? "NaN"
                                              : std::isinf (v) ? (v > 0 ? "PlusInf" : "MinusInf")
                                                               : (v > 0 ? "High" : "Low");
                              return std::string (caseInfo.param.name) + "_" + w;
                          });

TEST (EngineSmoothing, DiveGlidesInBothDirections)
{
    auto engine = preparedEngine();
    auto c = engagedControls();
    c.dive = true;

    // The dive uses the same 7 ms glide as the controls: 336 samples take it from 0 to about
    // 0.632.
    for (int n = 0; n < 336; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    EXPECT_NEAR (Probe::diveAmount (*engine), 1.0 - std::exp (-1.0), 2.0e-3);

    // Long enough for the glide to arrive, with a tolerance of 1.0e-4 because it stops slightly
    // short of 1. The fall measured next must start from the top, or e^-1 would not be the value
    // to expect.
    for (int n = 0; n < 20000; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    EXPECT_NEAR (Probe::diveAmount (*engine), 1.0f, 1.0e-4);

    c.dive = false;

    for (int n = 0; n < 336; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    EXPECT_NEAR (Probe::diveAmount (*engine), std::exp (-1.0), 2.0e-3);
}

//==============================================================================
TEST (EngineStatus, ScopeStoresEveryNinetySixthLeftOutput)
{
    auto engine = preparedEngine();
    const auto c = engagedControls();
    std::vector<float> left;

    // 9312 calls, 97 times the interval of 96, so the ring of 96 slots fills once and then takes
    // one more store.
    for (int n = 0; n < 96 * 97; ++n)
    {
        left.push_back (engine->process ({ pluck (n), 0.3f }, c)[0]);

        // n = 94 is the 95th call, the last before the first store: the scope must still be empty,
        // which pins the store to the 96th call.
        if (n == 94)
        {
            for (auto& slot : engine->scope)
                ASSERT_EQ (slot.load(), 0.0f);
        }
    }

    // 97 stores: slots 0..95, then slot 0 again.
    EXPECT_EQ (engine->scope[0].load(), left[96 * 97 - 1]);

    // Slot i was written by the call numbered 96 * (i + 1), whose index is one less: slot 1 holds
    // output 191 and slot 95 holds output 9215. Slot 0 is left out here because the 97th store
    // replaced its output 95.
    for (size_t i = 1; i < 96; ++i)
        EXPECT_EQ (engine->scope[i].load(), left[96 * (i + 1) - 1]) << i;

    // The index is where the next store goes and wraps with the ring: after 97 stores it reads 1,
    // not 97.
    EXPECT_EQ (Probe::scopeIndex (*engine), 1u);
}

//==============================================================================
// Runs engaged in silence until the smoothed controls sit at their targets, then resets: the chain is
// cleared and the clock restarts while the glide stays where it got to.
void settle (FuzzEngine& engine, const Controls& c, double seconds = 1.0)
{
    // Works on a copy with engage forced on, because the glide moves only while the chain runs.
    // One second is more than 140 time constants of 7 ms.
    auto quiet = c;
    quiet.engage = true;
    const auto n = (int) (Probe::sampleRate (engine) * seconds);

    for (int i = 0; i < n; ++i)
        engine.process ({ 0.0f, 0.0f }, quiet);

    // Reset also returns the fade and the dive to 0. A test that calls settle therefore begins
    // with a fresh ramp, 193 calls at 48 kHz, and has to wait out the dive again if it uses one.
    engine.reset();
}

// Mode is passed on unchecked, and some tests use that to hand the engine a number outside 0 to 3.
// The remaining controls stay at their defaults.
Controls controlsFor (int mode, float x, float y)
{
    auto c = engagedControls();
    c.mode = mode;
    c.x = x;
    c.y = y;
    return c;
}

TEST (EngineGate, OpensWithOneMillisecondAndClosesWithTwelve)
{
    auto engine = preparedEngine();
    const auto c = engagedControls();
    settle (*engine, c);

    // A loud constant input opens the gate fully: the gap to 1 shrinks by e^(-1/48) per sample at 48 kHz.
    std::vector<float> opening, closing;

    // The gate gain is read after each call, so index n holds the gain that sample n left behind.
    for (int n = 0; n < 2000; ++n)
    {
        engine->process ({ 0.5f, 0.5f }, c);
        opening.push_back (Probe::channel (*engine, 0).gateGain);
    }

    // Silence: the envelope sinks below the threshold, then the gain decays by e^(-1/576) per sample.
    for (int n = 0; n < 48000; ++n)
    {
        engine->process ({ 0.0f, 0.0f }, c);
        closing.push_back (Probe::channel (*engine, 0).gateGain);
    }

    // Dividing the gap to 1 by the gap one sample earlier gives the decay factor without needing
    // to know when the opening began. One millisecond is 48 samples, so the factor should be
    // e^(-1/48), about 0.979.
    const auto openRatio = (1.0 - opening[400]) / (1.0 - opening[399]);
    EXPECT_NEAR (openRatio, std::exp (-1.0 / 48.0), 1.0e-4);
    EXPECT_GT (opening[1999], 0.999f);

    // The envelope falls from 0.5 to the top of the span in about 0.39 s (70 ms constant).
    EXPECT_GT (closing[10000], 0.99f);
    // The same idea for closing, where the gain itself shrinks: 12 ms are 576 samples, about
    // 0.9983 per sample. At index 10000, or 0.21 s, the envelope is still near 0.5 * e^-3 = 0.025
    // and the gate open; by 40000 it has long been closing.
    EXPECT_NEAR (closing[40001] / closing[40000], std::exp (-1.0 / 576.0), 1.0e-5);
    EXPECT_LT (closing[47999], 1.0e-3f);
}

TEST (EngineChannels, SameInputDiffersOnlyThroughThePitchDrift)
{
    // Runs once without motion and once with it. The input is the same on both sides, so whatever
    // separates the channels has to come from the engine.
    for (const auto motion : { 0.0f, 0.5f })
    {
        auto engine = preparedEngine();
        auto c = controlsFor (2, 0.5f, 0.5f);
        c.motion = motion;
        c.howl = 0.8f;
        settle (*engine, c);
        int differing = 0;

        for (int n = 0; n < 24000; ++n)
        {
            const auto out = engine->process ({ pluck (n), pluck (n) }, c);
            // Counts the samples whose two channels differ in any bit.
            differing += identical (out[0], out[1]) ? 0 : 1;
        }

        if (isZero (motion))
        {
            EXPECT_EQ (differing, 0);
        }
        else
        {
            // With motion on, most of the 24000 samples have to differ. A handful would not do,
            // since rounding alone could cause that.
            EXPECT_GT (differing, 20000);
        }
    }
}

TEST (EngineDivider, FlipsOncePerUpwardCrossingAboveTheThreshold)
{
    struct Case
    {
        float amplitude;
        float gate;
        // The flips expected in one second. A 200 Hz sine crosses zero upward 200 times, so the
        // result is 200 when the level clears the threshold and 0 when it does not; nothing in
        // between is accepted.
        int flips;
    };
    // Default gate and X put the threshold near 0.00115; gate 1 at X 1 puts it at 0.056.
    const Case cases[] = {
        { 0.5f, 0.2f, 200 }, { 0.05f, 0.2f, 200 }, { 0.0005f, 0.2f, 0 }, { 0.03f, 1.0f, 0 }, { 0.5f, 1.0f, 200 }
    };

    for (const auto& k : cases)
    {
        auto engine = preparedEngine();
        auto c = engagedControls();
        c.gate = k.gate;
        // The threshold depends on X as well as on the gate. The high threshold of 0.056 needs
        // both at 1; there 0.03 must stay still although 0.0005 is the only level that fails at
        // the default setting.
        c.x = identical (k.gate, 1.0f) ? 1.0f : 0.25f;
        settle (*engine, c);

        // Let the envelope find its level for 50 ms, then count over one second.
        auto sine = [] (int n, float a) { return a * (float) std::sin (2 * M_PI * 200.0 * n / 48000.0); };

        // 2400 samples are exactly ten cycles of 240, and the counting loop goes on with the same
        // n. The sine therefore has no jump, and the counted second begins and ends at the same
        // point of a cycle.
        for (int n = 0; n < 2400; ++n)
            engine->process ({ sine (n, k.amplitude), sine (n, k.amplitude) }, c);

        // The sign may have been flipped any number of times while the envelope settled, so
        // counting starts from whatever it is now.
        auto last = Probe::channel (*engine, 0).dividerSign;
        int flips = 0;

        for (int n = 2400; n < 2400 + 48000; ++n)
        {
            engine->process ({ sine (n, k.amplitude), sine (n, k.amplitude) }, c);
            const auto sign = Probe::channel (*engine, 0).dividerSign;
            ASSERT_TRUE (identical (sign, 1.0f) || identical (sign, -1.0f));
            // A single sample can change the sign at most once, so comparing with the previous
            // sign counts each flip.
            flips += identical (sign, last) ? 0 : 1;
            last = sign;
        }

        EXPECT_EQ (flips, k.flips) << "amplitude " << k.amplitude << " gate " << k.gate;
        // Both channels got the same sine, so their dividers must end on the same side.
        EXPECT_EQ (Probe::channel (*engine, 1).dividerSign, Probe::channel (*engine, 0).dividerSign);
    }
}

TEST (EngineDivider, CrossingTestStartsFromAClearedZero)
{
    struct Case
    {
        // Played one after the other into a fresh engine without settle, so the first entry meets
        // a cleared state with a sign of +1.
        std::vector<float> inputs;
        float sign;
    };
    const Case cases[] = {
        { { 0.5f }, -1.0f },             // a cleared previous sample of 0 counts as at or below zero
        { { 0.5f, 0.5f, 0.5f }, -1.0f }, // staying positive is not a crossing
        { { 0.5f, 0.0f, 0.5f }, 1.0f },  // zero then positive is a crossing
        { { 0.5f, -0.5f, 0.5f, -0.5f, 0.5f }, -1.0f },
        { { -0.5f, -0.5f }, 1.0f },
        { { 0.0f, 0.0f, 0.0f }, 1.0f },
    };

    for (const auto& k : cases)
    {
        auto engine = preparedEngine();
        const auto c = engagedControls();

        // The right channel gets the mirrored signal, but the sign is read on the left. In the
        // fourth case the left goes up three times, so the sign runs -1, +1, -1 and ends negative;
        // an even number of crossings would end at +1.
        for (auto v : k.inputs)
            engine->process ({ v, -v }, c);

        EXPECT_EQ (Probe::channel (*engine, 0).dividerSign, k.sign) << k.inputs.size();
    }
}

//==============================================================================
TEST (EngineOscillator, FrequencyStaysBetweenFloorAndCeiling)
{
    struct Case
    {
        const char* name;
        double rate;
        float y, motion;
        bool dive;
        float low, high; // expected extremes of the published frequency over two seconds
        float tolerance; // the glide stalls about 1e-5 short of a target of 1
    };
    // The pad's Y spans 5.8 octaves above 55 Hz: 0.25 gives 55 * 2^1.45, about 150.3 Hz, and 1
    // gives about 3064 Hz. The default motion of 0.25 moves the first by 7.5 % * 0.25, or 1.9 %,
    // to roughly 147.4 and 153.1 Hz.
    const auto base = 55.0f * std::pow (2.0f, 5.8f * 0.25f);
    const auto top = (float) (55.0 * std::pow (2.0, 5.8));
    // A full dive multiplies the frequency by 0.035. At Y 0 that would be 1.9 Hz, so the floor of
    // 8 Hz takes over; at Y 1 it is about 107 Hz and the floor stays out of it. The ceiling is
    // 0.15 times the rate, 1200 Hz at 8 kHz, while at 48 kHz it is 7200 Hz and out of reach.
    const Case cases[] = {
        { "defaults drift around 55 * 2^1.45",
          48000,
          0.25f,
          0.25f,
          false,
          base * (1 - 0.075f * 0.25f),
          base * (1 + 0.075f * 0.25f),
          0.05f },
        { "full dive at Y 0 hits the 8 Hz floor", 48000, 0.0f, 1.0f, true, 8.0f, 8.0f, 0.0f },
        { "Y 1 at 8 kHz hits the 1200 Hz ceiling", 8000, 1.0f, 0.0f, false, 1200.0f, 1200.0f, 0.0f },
        { "Y 1 at 48 kHz is 55 * 2^5.8", 48000, 1.0f, 0.0f, false, top, top, 0.3f },
        { "Y 0 without drift is 55 Hz", 48000, 0.0f, 0.0f, false, 55.0f, 55.0f, 0.001f },
        { "full dive at Y 1", 48000, 1.0f, 0.0f, true, top * 0.035f, top * 0.035f, 0.05f },
    };

    for (const auto& k : cases)
    {
        auto engine = preparedEngine (k.rate);
        auto c = engagedControls();
        c.y = k.y;
        c.motion = k.motion;
        c.dive = k.dive;
        settle (*engine, c, 2.0);

        // After the reset in settle no frequency has been published yet, so the value reads 0 and
        // not the last one heard.
        EXPECT_EQ (engine->oscFrequency.load(), 0.0f) << k.name;

        float low = 1e9f, high = 0;

        // The reset took the dive back to 0: skip its glide, then watch a full drift cycle.
        for (int n = 0; n < (int) (2.5 * k.rate); ++n)
        {
            engine->process ({ 0.0f, 0.0f }, c);

            // Half a second is about 70 time constants of the dive's glide, so by then the bend is
            // complete. Counting earlier samples would put the undived frequency into the maximum.
            if (n >= (int) (0.5 * k.rate))
            {
                low = std::min (low, engine->oscFrequency.load());
                high = std::max (high, engine->oscFrequency.load());
            }
        }

        EXPECT_NEAR (low, k.low, k.tolerance) << k.name;
        EXPECT_NEAR (high, k.high, k.tolerance) << k.name;
    }
}

TEST (EngineOscillator, DiveSpringsBackWithTheControlGlide)
{
    auto engine = preparedEngine();
    auto c = engagedControls();
    c.motion = 0;
    c.y = 1; // high enough that the full bend stays above the 8 Hz floor
    settle (*engine, c);

    // A few calls are enough to get a frequency published: Y has already arrived through settle,
    // and motion is 0, so the value does not wander.
    for (int n = 0; n < 100; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    const auto undived = engine->oscFrequency.load();
    c.dive = true;

    for (int n = 0; n < 24000; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    EXPECT_NEAR (engine->oscFrequency.load(), undived * 0.035f, 0.05f);

    // 7 ms after release the bend has recovered 1 - 1/e of its depth.
    c.dive = false;

    for (int n = 0; n < 336; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    // The frequency follows the dive in a straight line, from the full value down to 0.035 of it,
    // so the depth is 0.965 of the full value. With 3064 Hz undived the bottom is about 107 Hz,
    // and 336 samples after release it should be back near 1976 Hz.
    const auto recovered = (engine->oscFrequency.load() - undived * 0.035f) / (undived * 0.965f);
    EXPECT_NEAR (recovered, 1.0 - std::exp (-1.0), 3.0e-3);

    for (int n = 0; n < 24000; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    // The last glide has to lead back to the starting frequency, which shows that the dive leaves
    // no lasting offset.
    EXPECT_NEAR (engine->oscFrequency.load(), undived, 1.0e-3f);
}

//==============================================================================
// The delay is measured by marking the newest line sample and counting calls until it shows in the
// output of a mode that passes the delayed signal while the gate is shut.
TEST (EngineDelay, ReadsBackAfterTheModulatedDelayTime)
{
    struct Case
    {
        const char* name;
        int mode;
        float y, motion;
        // The wobble depends on the clock, which restarts at 0 in settle, so the moment of marking
        // decides which delay is measured. A sine of 2.1 radians per second peaks at pi / 4.2 =
        // 0.748 s and has its trough at 3 * pi / 4.2 = 2.244 s.
        double markAt; // seconds on the modulation clock
        int lagLow, lagHigh;
    };
    // At 48 kHz 26.25 ms are 1260 samples, and the 18 ms that Swarm adds are 864 more, which gives
    // 2124. At the trough the formula would go below one sample; it is held there, so the next
    // call already reads the mark.
    const Case cases[] = {
        { "Y 0.25, no wobble: 26.25 ms", 1, 0.25f, 0.0f, 0.1, 1260, 1261 },
        { "Swarm is 18 ms longer", 2, 0.25f, 0.0f, 0.1, 2124, 2125 },
        { "longest: Swarm, Y 0, motion 1 at the wobble's peak", 2, 0.0f, 1.0f, M_PI / 4.2 - 0.0275, 2638, 2641 },
        { "shortest: Y 1, motion 1 at the wobble's trough is held at one sample",
          1,
          1.0f,
          1.0f,
          3 * M_PI / 4.2 - 0.001,
          1,
          1 },
    };

    for (const auto& k : cases)
    {
        auto engine = preparedEngine();
        auto c = controlsFor (k.mode, 0.25f, k.y);
        c.motion = k.motion;
        c.howl = 1.0f;
        settle (*engine, c);

        // Feeds silence up to the chosen moment and insists on an output of exactly 0. With both
        // lines still empty, the first non-zero sample after marking can come only from the mark.
        while (Probe::clock (*engine) < k.markAt)
            ASSERT_EQ (engine->process ({ 0.0f, 0.0f }, c)[0], 0.0f) << k.name;

        // Marked after the write and before the next call. One call earlier or later would shift
        // each measured lag by one.
        Probe::markLastWrite (*engine, 1.0f);
        int lag = 0;

        // lag is raised before the call, so 1 means that the very next call read the mark. The
        // limit of 6000 exceeds the 5768 samples of the line, so a mark that is not found ends the
        // loop and fails the upper bound.
        while (lag < 6000)
        {
            ++lag;

            if (! isZero (engine->process ({ 0.0f, 0.0f }, c)[0]))
                break;
        }

        EXPECT_GE (lag, k.lagLow) << k.name;
        EXPECT_LE (lag, k.lagHigh) << k.name;
    }
}

//==============================================================================
TEST (EngineModes, BlackoutHoldsMultiplesOfASixthAndStartsSilent)
{
    auto engine = preparedEngine();
    auto c = controlsFor (3, 1.0f, 0.0f); // crush rate 170 Hz, 6 levels
    c.fuzz = 1.0f;
    settle (*engine, c);

    // 48000 / 170 = 282.4: the first hold happens on call 283.
    for (int n = 0; n < 282; ++n)
    {
        // Until the first hold the held sample is still the cleared 0, so the wet signal is silent
        // although the pluck is already playing.
        engine->process ({ pluck (n), pluck (n) }, c);
        ASSERT_EQ (engine->wetLevel.load(), 0.0f) << n;
        ASSERT_EQ (Probe::channel (*engine, 0).heldSample, 0.0f);
    }

    std::vector<float> seen;

    for (int n = 282; n < 48000; ++n)
    {
        engine->process ({ pluck (n), pluck (n) }, c);

        for (int ch = 0; ch < 2; ++ch)
        {
            // Six levels mean steps of 1/6, so six times the held value should be close to a whole
            // number; 0.5, for example, gives 3.
            const auto held = Probe::channel (*engine, ch).heldSample;
            // The glide stalls a few ulps short of X = 1, so the levels are 6.0006 rather than 6.
            ASSERT_NEAR (held * 6.0f, std::round (held * 6.0f), 2.0e-3f) << n;
            ASSERT_LE (std::abs (held), 1.5f);

            // Collects the distinct values by exact comparison. Without the count at the end, a
            // hold stuck on a single level, even on 0, would pass the check of multiples.
            if (std::find (seen.begin(), seen.end(), held) == seen.end())
                seen.push_back (held);
        }
    }

    EXPECT_GT (engine->wetLevel.load(), 0.0f);
    EXPECT_GE (seen.size(), 4u); // the hold really moves through several levels
}

TEST (EngineModes, OutOfRangeModesAndNeutralSettingsChangeNothing)
{
    struct Case
    {
        const char* name;
        Controls a, b;
        bool same;
    };
    auto base = engagedControls();
    // Howl and sub are turned up so that the oscillator and the divider take part; a difference
    // between two settings then has something to show itself in.
    base.howl = 0.6f;
    base.sub = 0.5f;
    // Returns a changed copy of base, so the cases do not affect one another.
    auto with = [&] (auto change)
    {
        auto c = base;
        change (c);
        return c;
    };
    const Case cases[] = {
        { "mode 7 is Blackout",
          with ([] (Controls& c) { c.mode = 7; }),
          with ([] (Controls& c) { c.mode = 3; }),
          true },
        { "mode INT32_MAX is Blackout",
          with ([] (Controls& c) { c.mode = INT32_MAX; }),
          with ([] (Controls& c) { c.mode = 3; }),
          true },
        { "mode -1 is Velcro",
          with ([] (Controls& c) { c.mode = -1; }),
          with ([] (Controls& c) { c.mode = 0; }),
          true },
        { "mode INT32_MIN is Velcro",
          with ([] (Controls& c) { c.mode = INT32_MIN; }),
          with ([] (Controls& c) { c.mode = 0; }),
          true },
        { "roam without motion",
          with (
              [] (Controls& c)
              {
                  c.roam = true;
                  c.motion = 0;
              }),
          with ([] (Controls& c) { c.motion = 0; }),
          true },
        { "free run without howl",
          with (
              [] (Controls& c)
              {
                  c.free = true;
                  c.howl = 0;
              }),
          with ([] (Controls& c) { c.howl = 0; }),
          true },
        // and the controls do matter:
        { "Blackout differs from Velcro", with ([] (Controls& c) { c.mode = 3; }), base, false },
        { "Radio differs from Swarm",
          with ([] (Controls& c) { c.mode = 1; }),
          with ([] (Controls& c) { c.mode = 2; }),
          false },
        { "roam with motion", with ([] (Controls& c) { c.roam = true; }), base, false },
        { "free run with howl", with ([] (Controls& c) { c.free = true; }), base, false },
    };

    for (const auto& k : cases)
    {
        auto ea = preparedEngine();
        auto eb = preparedEngine();
        // Each engine settles on its own controls, so the comparison is between two arrived
        // settings and not between two glides.
        settle (*ea, k.a);
        settle (*eb, k.b);
        bool same = true;

        for (int n = 0; n < 12000; ++n)
        {
            const auto x = pluck (n);
            const auto oa = ea->process ({ x, 0.5f * x }, k.a);
            const auto ob = eb->process ({ x, 0.5f * x }, k.b);
            // Compares both channels' bits and the wet level, and stays false after the first
            // difference. For the last cases such a difference is the expected result, so the loop
            // must not assert on its own.
            same = same && identical (oa, ob) && identical (ea->wetLevel.load(), eb->wetLevel.load());
        }

        EXPECT_EQ (same, k.same) << k.name;
    }
}

TEST (EngineModes, SilenceStaysSilentWithoutFreeRun)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        // No settle here, so the silent second also covers the ramp and the glides from the
        // defaults. The controls are set where feedback is strongest: it has to stay at 0 because
        // there is nothing in the chain to amplify.
        auto engine = preparedEngine();
        auto c = controlsFor (mode, 0.8f, 0.9f);
        c.howl = 1.0f;
        c.sub = 1.0f;
        c.roam = true;
        c.dive = true;

        for (int n = 0; n < 48000; ++n)
        {
            const auto out = engine->process ({ 0.0f, 0.0f }, c);
            ASSERT_EQ (out[0], 0.0f) << mode << " " << n;
            ASSERT_EQ (out[1], 0.0f) << mode << " " << n;
            ASSERT_EQ (engine->wetLevel.load(), 0.0f);
        }
    }
}

TEST (EngineModes, FreeRunSoundsTheOscillatorWithoutInput)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        auto engine = preparedEngine();
        auto c = controlsFor (mode, 0.25f, 0.25f);
        // With free run on, the oscillator is heard without input; motion is 0, so the tone stays
        // on one frequency and can be found by the scan below.
        c.free = true;
        c.howl = 0.5f;
        c.motion = 0.0f;
        settle (*engine, c);

        std::vector<float> out;

        for (int n = 0; n < 48000; ++n)
            out.push_back (engine->process ({ 0.0f, 0.0f }, c)[0]);

        // Strongest partial over the second half of the second, by a coarse DFT scan.
        auto magnitude = [&] (double f)
        {
            // Correlates the second half of the recording with a cosine and a sine. Dividing by
            // 12000, half the number of samples, makes a sine of amplitude A measure as about A,
            // so the limit of 0.005 further down can be read as an amplitude.
            double re = 0, im = 0;

            for (size_t n = 24000; n < out.size(); ++n)
            {
                re += out[n] * std::cos (2 * M_PI * f * (double) n / 48000.0);
                im += out[n] * std::sin (2 * M_PI * f * (double) n / 48000.0);
            }

            return std::hypot (re, im) / 12000.0;
        };

        const auto base = 55.0 * std::pow (2.0, 1.45);
        double best = 0, bestF = 0;

        // Half a second of signal separates frequencies about 2 Hz apart, so steps of 2 Hz do not
        // pass over a partial.
        for (double f = 20; f < 2000; f += 2)
            if (const auto m = magnitude (f); m > best)
            {
                best = m;
                bestF = f;
            }

        if (mode == 0) // Velcro has no delayed-signal term: the tone alone
        {
            EXPECT_NEAR (bestF, base, 2.0) << mode;
        }

        // Asks that the oscillator's own frequency reach at least half of the strongest partial.
        // In the modes with a delayed signal another partial may be the strongest, so equality is
        // demanded only of Velcro.
        EXPECT_NEAR (magnitude (base), best, 0.5 * best) << mode; // the oscillator is a leading partial
        EXPECT_GT (best, 0.005) << mode;
        EXPECT_LE (engine->wetLevel.load(), 0.95f);
    }
}

TEST (EngineModes, RadioKeepsTheDelayAudibleAfterTheGateCloses)
{
    struct Case
    {
        int mode;
        bool audible;
    };
    const Case cases[] = { { 0, false }, { 1, true }, { 2, true }, { 3, false } };

    for (const auto& k : cases)
    {
        auto engine = preparedEngine();
        // The long feedback and a raised gate setting are the same for each mode, so what remains
        // audible after the gate shuts depends on the mode alone.
        auto c = controlsFor (k.mode, 0.25f, 1.0f);
        c.howl = 1.0f;
        c.gate = 0.6f;
        settle (*engine, c);

        for (int n = 0; n < 14400; ++n)
            engine->process ({ pluck (n), pluck (n) }, c);

        // One second of silence shuts the gate, then measure the next half second.
        for (int n = 0; n < 48000; ++n)
            engine->process ({ 0.0f, 0.0f }, c);

        // A precondition for what follows: with the gate this far shut, sound that remains cannot
        // have come through it.
        EXPECT_LT (Probe::channel (*engine, 0).gateGain, 1.0e-6f);
        double energy = 0;

        for (int n = 0; n < 24000; ++n)
        {
            const auto out = engine->process ({ 0.0f, 0.0f }, c);
            energy += out[0] * out[0];
        }

        // The two limits, 0.01 and 1.0e-4, lie 40 dB apart, so a result between them fails for
        // either kind of mode.
        const auto rms = std::sqrt (energy / 24000);

        if (k.audible)
            EXPECT_GT (rms, 0.01) << k.mode;
        else
            EXPECT_LT (rms, 1.0e-4) << k.mode;
    }
}

//==============================================================================
TEST (EngineOutput, MixAndLevelBlendTheWetSignalWithTheDry)
{
    struct Case
    {
        float mix, output, effectiveMix, effectiveDb;
    };
    // The last two columns are the values after clamping: a level of -40 acts as -24, 6 and NaN
    // act as 0 dB, and a mix of -3 acts as 0.
    const Case cases[] = { { 1, 0, 1, 0 },         { 1, -24, 1, -24 },       { 1, -40, 1, -24 }, { 1, 6, 1, 0 },
                           { 0.5f, -6, 0.5f, -6 }, { 0.25f, nan, 0.25f, 0 }, { 0, -9, 0, -9 },   { -3, -9, 0, -9 } };

    for (const auto& k : cases)
    {
        // The reference engine's output is the wet signal itself (mix 1, 0 dB); level and mix do not feed back.
        auto reference = preparedEngine();
        auto engine = preparedEngine();
        auto cr = controlsFor (1, 0.4f, 0.6f);
        cr.mix = 1;
        cr.output = 0;
        auto c = cr;
        c.mix = k.mix;
        c.output = k.output;
        settle (*reference, cr);
        settle (*engine, c);

        // Decibels to a factor: -6 dB gives 10^(-6/20), about 0.501, so with a mix of 0.5 the
        // output is 0.5 * x + 0.2506 * wet.
        const auto gain = std::pow (10.0f, k.effectiveDb / 20.0f);

        for (int n = 0; n < 9600; ++n)
        {
            // Scaled to stay under 0.77. With the wet signal limited to 0.95, the blend cannot
            // reach full scale, so the final clamp does not disturb the formula being tested.
            const auto x = 0.8f * pluck (n);
            const auto wet = reference->process ({ x, x }, cr);
            const auto out = engine->process ({ x, x }, c);
            // The published wet level must not depend on mix or output, so it is taken ahead of
            // both.
            ASSERT_EQ (engine->wetLevel.load(), reference->wetLevel.load());

            if (n >= 192) // both fades complete
            {
                const auto m = k.effectiveMix;
                ASSERT_NEAR (out[0], x * (1 - m) + gain * wet[0] * m, 2.0e-5f)
                    << n << " mix " << k.mix << " output " << k.output;
            }
        }
    }
}

TEST (EngineOutput, EngagedOutputIsClampedEvenWithMixAtZero)
{
    auto engine = preparedEngine();
    auto c = engagedControls();
    c.mix = 0;
    settle (*engine, c);

    // The wild values are there to be cut, and the last two, inside full scale, have to come
    // through unchanged: a clamp that scaled the signal down would fail on them.
    const float inputs[] = { 1.5f, -1.5f, 1.0e30f, 0.75f, -0.25f };

    for (int n = 0; n < 2000; ++n)
    {
        const auto in = inputs[n % 5];
        const auto out = engine->process ({ in, -in }, c);

        if (n > 192)
        {
            ASSERT_FLOAT_EQ (out[0], std::min (std::max (in, -1.0f), 1.0f));
            ASSERT_FLOAT_EQ (out[1], std::min (std::max (-in, -1.0f), 1.0f));
        }
    }

    // Once released and idle, the same 1.5 passes unclamped. The limit belongs to the running
    // chain and the bypass stays exact.
    c.engage = false;

    for (int n = 0; n < 193; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    EXPECT_EQ (engine->process ({ 1.5f, -1.5f }, c)[0], 1.5f);
}

//==============================================================================
TEST (EngineDeterminism, SameInputsGiveIdenticalOutputsAndPrepareForgetsThePast)
{
    auto a = preparedEngine();
    auto b = preparedEngine();

    // b plays something else first; prepare must leave nothing of it behind.
    auto other = controlsFor (3, 0.9f, 0.9f);
    other.free = other.roam = other.dive = true;

    // Leaves b with filled lines, moved glides, a running clock and a published scope, so that
    // each of them has to be undone by prepare for the outputs to match.
    for (int n = 0; n < 30000; ++n)
        b->process ({ pluck (n), -pluck (n) }, other);

    b->prepare (48000);

    for (int n = 0; n < 96000; ++n)
    {
        // Changes the settings on different periods so that they meet in many combinations: the
        // mode every 12000 samples, X as a sweep over 7000, the dive every 5000. Engage is off
        // from 40000 to 59999, which takes both engines through idle and back.
        auto c = controlsFor ((n / 12000) % 4, (float) (n % 7000) / 7000.0f, 0.3f);
        c.engage = (n / 20000) % 3 != 2;
        c.roam = n > 50000;
        c.dive = (n / 5000) % 2 == 1;
        c.free = n > 70000;

        // The two channels play different parts of the pluck, and wrapping at 30000 strikes it
        // again before it has faded too far.
        const auto in = std::array<float, 2> { pluck (n % 30000), 0.3f * pluck ((n + 123) % 30000) };
        const auto oa = a->process (in, c);
        const auto ob = b->process (in, c);
        ASSERT_EQ (bits (oa[0]), bits (ob[0])) << n;
        ASSERT_EQ (bits (oa[1]), bits (ob[1])) << n;
        ASSERT_EQ (a->wetLevel.load(), b->wetLevel.load());
        ASSERT_EQ (a->oscFrequency.load(), b->oscFrequency.load());
    }
}

//==============================================================================
// A mono bus runs one pass: the left channel of the stereo call on the same input, bit for bit, with
// the same oscillator frequency and scope. wetLevel is the mono channel's own level, where the stereo
// call also counts its right pass (which differs through the pitch drift).
TEST (EngineMono, OnePassIsTheLeftChannelOfTheStereoCall)
{
    // mix stays 1 and output at its default, so while fully engaged out is exactly outputGain * wet.
    const auto outputGain = std::pow (10.0f, Controls {}.output / 20.0f);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto stereo = preparedEngine (rate);
        auto mono = preparedEngine (rate);
        int wetDiffers = 0, wetChecked = 0;

        for (int n = 0; n < (int) (rate * 1.2); ++n)
        {
            // There are 12 sections, 0 to 11. Mode runs up to 4, which is out of range and plays
            // as 3, and Y falls from 0.9 to 0.02 without leaving its range.
            const auto section = (int) (n / (rate * 0.1)); // a new setting every 100 ms
            auto c = controlsFor (section % 5, 0.1f + 0.07f * (float) (section % 11), 0.9f - 0.08f * (float) section);
            c.motion = 0.7f;
            c.howl = 0.7f;
            // Released in sections 3, 7 and 11. Each lasts 100 ms against a ramp of 4 ms, so both
            // engines really go idle and have to come back alike.
            c.engage = section % 4 != 3; // released now and then, long enough to go idle and clear
            c.free = section % 3 == 1;
            c.roam = section % 5 > 2;
            c.dive = section % 2 == 1;
            const auto x = n % 997 == 0 ? nan : 1.3f * pluck (n % 40000, rate);

            const auto both = stereo->process ({ x, x }, c);
            const auto one = mono->processMono (x, c);
            ASSERT_TRUE (identical (one, both[0])) << rate << " Hz, sample " << n;
            ASSERT_TRUE (identical (mono->oscFrequency.load(), stereo->oscFrequency.load())) << n;

            const auto wet = mono->wetLevel.load();
            // The stereo level takes in the right pass too, so it can be higher than the mono
            // level but not lower.
            ASSERT_LE (wet, stereo->wetLevel.load()) << n;
            wetDiffers += identical (wet, stereo->wetLevel.load()) ? 0 : 1;
            // Only at a fade of exactly 1 is no dry signal mixed in, so only then does the output
            // equal the gain times the wet level bit for bit.
            if (identical (Probe::fade (*mono), 1.0f))
            {
                ASSERT_TRUE (identical (std::abs (one), outputGain * wet)) << n;
                ++wetChecked;
            }
        }

        for (int i = 0; i < FuzzEngine::scopeSize; ++i)
            EXPECT_TRUE (identical (mono->scope[(size_t) i].load(), stereo->scope[(size_t) i].load())) << i;
        EXPECT_EQ (Probe::scopeIndex (*mono), Probe::scopeIndex (*stereo));
        EXPECT_EQ (Probe::writeIndex (*mono), Probe::writeIndex (*stereo));
        // Proves that the bound above was not met merely because both levels were equal
        // throughout.
        EXPECT_GT (wetDiffers, 0) << "the drift makes the right pass differ";
        // Nine of the twelve sections are engaged, about 0.9 s less the ramps, so half a second is
        // a modest demand. It guards against a condition that is never true and would leave the
        // exact comparison unused.
        EXPECT_GT (wetChecked, (int) (rate * 0.5));
    }

    // Unprepared, a mono sample comes back as it went in, as a stereo pair does.
    FuzzEngine unprepared;
    EXPECT_TRUE (identical (unprepared.processMono (nan, engagedControls()), nan));
}

//==============================================================================
// Every corner of every control, NaN and infinities included, every mode, rates from 8 kHz to 384 kHz
// and hostile inputs: the output stays finite and within full scale, the status values within bounds.
struct SweepCheck
{
    // The rate is needed for the oscillator's ceiling of 0.15 times the rate: 1200 Hz at 8 kHz and
    // 6615 Hz at 44.1 kHz.
    double rate;
    bool ok = true;
    std::string failure;

    void check (const FuzzEngine& e, std::array<float, 2> out, const char* what)
    {
        // Keeps the first failure. Later ones are often just its consequences, and the first text
        // is what points to the cause.
        if (! ok)
            return;

        const auto wet = e.wetLevel.load();
        const auto osc = e.oscFrequency.load();
        // The comparisons are written so that NaN fails them. A frequency of 0 is allowed because
        // it is what the engine publishes before the oscillator has run.
        const auto good = std::isfinite (out[0]) && std::isfinite (out[1]) && std::abs (out[0]) <= 1.0f
                          && std::abs (out[1]) <= 1.0f && wet >= 0.0f && wet <= 0.95f
                          && (isZero (osc) || (osc >= 8.0f && osc <= (float) (0.15 * rate)));

        if (! good)
        {
            ok = false;
            failure = std::string (what) + ": out " + std::to_string (out[0]) + " " + std::to_string (out[1]) + " wet "
                      + std::to_string (wet) + " osc " + std::to_string (osc);
        }
    }
};

float hostileInput (int n, double rate)
{
    // Six odd samples are spread over each 211, far enough apart that the chain works on normal
    // input between them: NaN, both infinities, two huge finite values and a subnormal.
    switch (n % 211)
    {
        case 17:
            return nan;
        case 53:
            return inf;
        case 89:
            return -inf;
        case 131:
            return 1.0e30f;
        case 173:
            return -std::numeric_limits<float>::max();
        case 199:
            return 1.0e-42f;
        default:
            // Up to 3.84 in size for 8000 samples, then 4000 of silence. The silence matters
            // because that is when the feedback and the decaying state run on their own.
            return (n / 4000) % 3 == 2 ? 0.0f : 4.0f * pluck (n % 20000, rate); // loud, then silent
    }
}

TEST (EngineSweep, EveryCornerStaysFiniteAndInRange)
{
    const double rates[] = { 8000, 44100, 48000, 96000, 192000, 384000 };
    const float corners[] = { 0.0f, 1.0f, nan, inf, -inf };
    float Controls::*const fields[] = { &Controls::x,    &Controls::y,     &Controls::fuzz, &Controls::starve,
                                        &Controls::gate, &Controls::howl,  &Controls::sub,  &Controls::motion,
                                        &Controls::mix,  &Controls::output };

    for (auto rate : rates)
    {
        SweepCheck sweep { rate, true, {} };
        auto engine = preparedEngine (rate);
        // A fixed seed with wrapping unsigned arithmetic gives the same mixtures on each run, so a
        // failure can be repeated.
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };

        for (int config = 0; config < 60 && sweep.ok; ++config)
        {
            Controls c;
            c.engage = true;

            // 5 corners * 4 modes * 2 flag settings make the 40 systematic configurations. Number
            // 27, for instance, has corner 2 (NaN), mode 5 % 4 = 1 and the flags on.
            if (config < 40) // all ten controls at one corner, each mode, flags all off or all on
            {
                for (auto f : fields)
                    c.*f = corners[config % 5];

                if (config % 5 == 1)
                    c.output = 0.0f;

                c.mode = (config / 5) % 4;
                c.free = c.dive = c.roam = config >= 20;
            }
            else // random mixtures of corners, modes and flags
            {
                for (auto f : fields)
                    c.*f = corners[next() % 5];

                // Gives -3 to 5, so modes outside 0 to 3 occur on both sides.
                c.mode = (int32_t) (next() % 9) - 3;
                c.free = next() & 1;
                c.dive = next() & 1;
                c.roam = next() & 1;
            }

            // Reset and not prepare: the glide carries over, so each configuration starts from
            // where the previous one left the smoothed controls, and a NaN that had slipped into
            // them would show in the next one.
            engine->reset();
            const auto samples = (int) (rate * 0.04);

            for (int n = 0; n < samples && sweep.ok; ++n)
            {
                // The right channel runs 37 samples ahead, so the hostile samples hit the two
                // channels at different times and one channel's damage cannot hide behind the
                // other's.
                const auto out = engine->process ({ hostileInput (n, rate), hostileInput (n + 37, rate) }, c);
                sweep.check (*engine, out, "corner");
            }
        }

        // Long runs at the wildest settings, where the feedback can sustain itself.
        for (int mode = 0; mode < 4 && sweep.ok; ++mode)
        {
            auto c = controlsFor (mode, 1.0f, 1.0f);
            c.fuzz = c.starve = c.howl = c.sub = c.motion = 1.0f;
            c.gate = 0.0f;
            c.output = 0.0f;
            c.free = c.roam = true;
            // Prepared anew so that each long run starts from the defaults and does not inherit
            // the last mixture.
            engine->prepare (rate);

            for (int n = 0; n < (int) (rate * 0.45) && sweep.ok; ++n)
            {
                // Switching the dive every 4000 samples sweeps the oscillator up and down while
                // the feedback runs, so the limits are tested in motion too.
                c.dive = (n / 4000) % 2 == 1;
                const auto out = engine->process ({ hostileInput (n, rate), hostileInput (n, rate) }, c);
                sweep.check (*engine, out, "wild");
            }
        }

        EXPECT_TRUE (sweep.ok) << rate << " Hz: " << sweep.failure;

        // The scope holds outputs, so it has to obey the same limits as they do. It is read at the
        // end because the last run has filled it.
        for (auto& slot : engine->scope)
        {
            EXPECT_TRUE (std::isfinite (slot.load()));
            EXPECT_LE (std::abs (slot.load()), 1.0f);
        }
    }
}

//==============================================================================
// Pins the exact output bits of a fixed render per mode, so that speed work cannot change the sound
// unnoticed. The hashes depend on the C library's tanhf, sinf, powf and sin; a new libm may need them
// re-recorded after listening.
uint64_t renderHash (double rate, const Controls& base)
{
    // Held for the whole render. The recorded hashes were made with denormals flushed, and
    // decaying tails give different bits without it.
    FlushDenormals flush;
    auto engine = preparedEngine (rate);
    uint64_t hash = 14695981039346656037ull;
    // Folds the float in byte by byte, lowest first, with an xor and a multiplication. Taking the
    // bytes by shifts makes the result independent of the machine's byte order, and the
    // multiplication makes it depend on the order of the values.
    auto mixIn = [&hash] (float v)
    {
        const auto b = bits (v);

        for (int i = 0; i < 4; ++i)
            hash = (hash ^ ((b >> (8 * i)) & 0xff)) * 1099511628211ull;
    };

    for (int n = 0; n < (int) (rate * 0.75); ++n)
    {
        auto c = base;
        // Engaged for 0.6 s of the 0.75 s, so the hash also covers the fade-out, the clearing and
        // the idle bypass.
        c.engage = n < (int) (rate * 0.6);
        // X rises by 0.375 over the render: from 0.2 to just under 0.575 for the recorded cases.
        // This keeps the glide working and passes through many settings in one hash.
        c.x = base.x + 0.5f * (float) n / (float) rate; // a slow pad sweep
        const auto out = engine->process ({ pluck (n, rate), 0.7f * pluck (n + 50, rate) }, c);
        mixIn (out[0]);
        mixIn (out[1]);
        // The status values are part of the hash, so a change to them is noticed even when the
        // sound stays the same.
        mixIn (engine->wetLevel.load());
        mixIn (engine->oscFrequency.load());
    }

    return hash;
}

TEST (EngineGolden, RenderMatchesTheRecordedBits)
{
    // Where the mode cannot be set the hashes could not match, so the test reports itself as
    // skipped and does not fail.
    if (FlushDenormals::mask == 0)
        GTEST_SKIP() << "recorded with denormals flushed, which this CPU cannot be asked for here";
    struct Case
    {
        const char* name;
        double rate;
        int mode;
        bool free, roam, dive;
        uint64_t hash;
    };
    const Case cases[] = {
        { "Velcro", 48000, 0, false, false, false, 0x486e9afe541d20d2ull },
        { "Radio", 48000, 1, false, false, false, 0xfe338893e1a1478bull },
        { "Swarm", 48000, 2, false, false, false, 0x68c23c4ecd2e725cull },
        { "Blackout", 48000, 3, false, false, false, 0xda18f0c115fe19cdull },
        { "Velcro free, roam, dive", 48000, 0, true, true, true, 0x92a81d3aa91e2fd1ull },
        { "Swarm free, roam at 44.1 kHz", 44100, 2, true, true, false, 0xa8f47f01b0ce26d2ull },
        { "Blackout roam, dive at 8 kHz", 8000, 3, false, true, true, 0x75988146c5b2f9deull },
        { "Radio free at 192 kHz", 192000, 1, true, false, false, 0xa084f869c4ffe9e2ull },
    };

    for (const auto& k : cases)
    {
        auto c = controlsFor (k.mode, 0.2f, 0.4f);
        c.free = k.free;
        c.roam = k.roam;
        c.dive = k.dive;
        c.howl = 0.6f;
        c.sub = 0.4f;
        c.motion = 0.7f;
        // The second render is needed only for the message, which is built just when the
        // comparison fails; it prints the new hash in the form used in the table.
        EXPECT_EQ (renderHash (k.rate, c), k.hash) << k.name << ": 0x" << std::hex << renderHash (k.rate, c);
    }
}
} // namespace

//==============================================================================
// The processor hands whole idle blocks to processRestingBlock: it must be indistinguishable
// from calling process() for every sample.
TEST (EngineRestingBlock, MatchesPerSampleCalls)
{
    FuzzEngine perSample, perBlock;
    // Shared by both engines and changed between the steps, so they see the same controls at each
    // moment.
    FuzzEngine::Controls controls;
    float block[64];
    // processRestingBlock reports false when it cannot take the block; the caller then has to go
    // through process. Being unprepared is the first of three such cases tested here.
    EXPECT_FALSE (perBlock.processRestingBlock (block, block, 64, controls)) << "unprepared";

    perSample.prepare (48000.0);
    perBlock.prepare (48000.0);

    const auto input = [] (int i) { return 0.4f * std::sin (0.05f * (float) i); };
    const auto bothPerSample = [&] (int from, int count)
    {
        for (int i = from; i < from + count; ++i)
        {
            const auto a = perSample.process ({ input (i), -input (i) }, controls);
            const auto b = perBlock.process ({ input (i), -input (i) }, controls);
            // A failed assertion inside the lambda ends only the lambda, so the rest of the test
            // still runs after it.
            ASSERT_EQ (a, b) << "sample " << i;
        }
    };

    controls.engage = true;
    bothPerSample (0, 1000);
    EXPECT_FALSE (perBlock.processRestingBlock (block, block, 64, controls)) << "engaged";

    controls.engage = false;
    // 100 calls into the 193 of the release: engage is off, but the fade is not yet 0. Taking the
    // block now would cut the tail.
    bothPerSample (1000, 100);
    EXPECT_FALSE (perBlock.processRestingBlock (block, block, 64, controls)) << "still fading out";
    bothPerSample (1100, 93); // the 193rd call after release is idle and clears the chain

    float left[64], right[64];
    for (int i = 0; i < 64; ++i)
    {
        left[i] = input (i);
        // One NaN and one infinity in the right channel check that the block replaces non-finite
        // samples exactly as the single calls do.
        right[i] = i == 5 ? std::numeric_limits<float>::quiet_NaN() : i == 9 ? -INFINITY : -input (i);
    }
    float expectedLeft[64], expectedRight[64];
    for (int i = 0; i < 64; ++i)
    {
        // The expected values are worked out first because processRestingBlock overwrites its
        // buffers, which are also the input of this loop.
        const auto out = perSample.process ({ left[i], right[i] }, controls);
        expectedLeft[i] = out[0];
        expectedRight[i] = out[1];
    }
    ASSERT_TRUE (perBlock.processRestingBlock (left, right, 64, controls));
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ (left[i], expectedLeft[i]) << i;
        ASSERT_EQ (right[i], expectedRight[i]) << i;
    }
    EXPECT_EQ (perBlock.wetLevel.load(), 0.0f);

    // Engaging again, both start from the same state.
    controls.engage = true;
    // 3000 engaged samples would bring out a difference in hidden state that the idle output
    // cannot show, such as a glide or a clock that the block had moved.
    bothPerSample (2000, 3000);
}

//==============================================================================
// A single wild input sample must not mute the effect for seconds: engaged, the chain sees at most
// +-64, so any larger spike gives exactly the bits of a +-64 one, and the sound is back at its level
// within the envelope's 70 ms release (a few time constants), not seconds later.
TEST (EngineInput, OneWildSampleRecoversWithinTheEnvelopesRelease)
{
    constexpr double rate = 48000.0;
    // The spike comes after 0.3 s, when the fade and the envelope have settled, and leaves 0.7 s
    // in which to watch the recovery.
    const auto spikeAt = (int) (0.3 * rate), length = (int) (1.0 * rate);
    const auto tone = [] (int n) { return 0.3f * (float) std::sin (2.0 * M_PI * 196.0 * n / rate); };

    // The output's level in dB over a window.
    const auto level = [] (const std::vector<float>& out, int from, int to)
    {
        double sum = 0;
        for (int n = from; n < to; ++n)
            sum += (double) out[(size_t) n] * out[(size_t) n];
        // Ten times the logarithm of the mean square is the level in dB. The small constant keeps
        // the logarithm finite for a silent window, which then reads -300 dB.
        return 10.0 * std::log10 (sum / (to - from) + 1.0e-30);
    };
    const auto render = [&] (float spike)
    {
        FlushDenormals flush;
        auto engine = preparedEngine (rate);
        std::vector<float> out ((size_t) length);
        // Only the left channel gets the spike and only its output is kept; the right one carries
        // the undisturbed tone.
        for (int n = 0; n < length; ++n)
            out[(size_t) n] = engine->process ({ n == spikeAt ? spike : tone (n), tone (n) }, engagedControls())[0];
        return out;
    };

    // Replacing the sample by the tone's own value gives a render without a spike, the measure for
    // the others.
    const auto clean = render (tone (spikeAt));
    // The window starts five time constants of 70 ms after the spike. An envelope of 64 has then
    // fallen to about 64 * e^-5 = 0.43, and to about 0.1 by the end of the window.
    const auto settled = level (clean, spikeAt + (int) (0.35 * rate), spikeAt + (int) (0.45 * rate));

    struct Case
    {
        float spike, bound;
    };
    const Case cases[] = { { 64.0f, 64.0f },   { 1.0e10f, 64.0f },   { 1.0e30f, 64.0f },
                           { 3.0e38f, 64.0f }, { -1.0e30f, -64.0f }, { -std::numeric_limits<float>::max(), -64.0f } };

    for (const auto& k : cases)
    {
        const auto out = render (k.spike);
        // Rendered from the bound itself, so the comparison shows that the size of a larger spike
        // has no influence at all, not merely a small one.
        const auto atBound = render (k.bound);
        for (int n = 0; n < length; ++n)
            ASSERT_TRUE (identical (out[(size_t) n], atBound[(size_t) n])) << k.spike << ", sample " << n;

        EXPECT_NEAR (level (out, spikeAt + (int) (0.35 * rate), spikeAt + (int) (0.45 * rate)), settled, 1.0)
            << "spike " << k.spike;
        // The spike does reach the chain: just after it the sound differs.
        EXPECT_GT (std::abs (level (out, spikeAt, spikeAt + (int) (0.05 * rate))
                             - level (clean, spikeAt, spikeAt + (int) (0.05 * rate))),
                   0.5)
            << "spike " << k.spike;
    }
}

//==============================================================================
// What the lane tests play: a new setting every 50 ms (section), a release in the sixth, and a pluck
// with denormal, NaN and far too loud samples in it.
namespace
{
Controls laneTestControls (int mode, int section, bool free, bool roam, bool dive)
{
    // X goes up by 0.1 per section and Y down by 0.13, from 1 to 0.09, each starting over after
    // its own number of sections, so the pairs vary.
    auto c = controlsFor (mode, 0.1f * (float) (section % 11), 1.0f - 0.13f * (float) (section % 8));
    c.free = free;
    c.roam = roam;
    c.dive = dive && section % 2 == 1;
    // Section 5 is the release. At 50 ms it is far longer than the ramp, so both engines go idle,
    // clear their chains and start again in section 6.
    c.engage = section != 5;
    c.howl = 0.8f;
    c.motion = 0.9f;
    c.fuzz = section % 3 == 0 ? 1.0f : 0.4f;
    c.starve = section % 4 == 1 ? 1.0f : 0.2f;
    c.sub = 0.5f;
    return c;
}

float laneTestInput (int n, double rate)
{
    // The first condition that holds decides. The value 100 lies beyond the 64 to which the
    // chain's input is held, so that limit is compared on both paths too.
    return n % 331 == 7    ? 1.0e-42f
           : n % 977 == 11 ? std::numeric_limits<float>::quiet_NaN()
           : n % 1499 == 5 ? 100.0f
                           : pluck (n, rate);
}

// Two engines prepared alike, one on the reference path, in the denormal mode asked for.
struct LanesAndReference
{
    // Members are built in the order of their declaration, whatever the order here: flush comes
    // first, so both engines are prepared and run in the chosen mode.
    LanesAndReference (bool flushDenormals, double rate) :
        flush (flushDenormals ? std::make_unique<FlushDenormals>() : nullptr), reference (preparedEngine (rate)),
        lanes (preparedEngine (rate))
    {
        reference->useReferencePath (true);
    }

    // Must stay ahead of the engines. It is then created before them and destroyed after them, and
    // the mode lasts as long as they do; an empty pointer leaves the mode as it was.
    std::unique_ptr<FlushDenormals> flush;
    std::unique_ptr<FuzzEngine> reference, lanes;
};
} // namespace

// The lane path (both channels' sub-steps at once) gives the reference path's bits for every sample:
// outputs and status values, stereo and mono, with and without denormal flushing, in every mode, with
// the flags, at several rates, through releases, resets and hostile samples.
TEST (EngineLanes, EverySettingGivesTheReferencePathsBits)
{
    struct Case
    {
        int mode;
        bool free, roam, dive, mono, flush;
        double rate;
    };
    // Each mode comes three times: plain stereo, stereo with flags set, and mono. The first four
    // cases keep the flags off so that a failure there points at the mode alone.
    const Case cases[] = {
        { 0, false, false, false, false, true, 48000 }, { 1, false, false, false, false, true, 48000 },
        { 2, false, false, false, false, true, 48000 }, { 3, false, false, false, false, true, 48000 },
        { 0, true, true, true, false, true, 44100 },    { 1, true, false, true, false, false, 96000 },
        { 2, true, true, false, false, false, 8000 },   { 3, false, true, true, false, false, 192000 },
        { 0, false, false, false, true, true, 48000 },  { 1, true, true, true, true, true, 44100 },
        { 2, false, true, false, true, false, 48000 },  { 3, true, false, true, true, false, 96000 },
    };

    for (const auto& k : cases)
    {
        const LanesAndReference engines (k.flush, k.rate);
        auto& reference = engines.reference;
        auto& lanes = engines.lanes;
        // 0.4 s are eight sections of 50 ms, enough to include the release in the sixth and two
        // more after it.
        const auto samples = (int) (k.rate * 0.4);

        for (int n = 0; n < samples; ++n)
        {
            const auto c = laneTestControls (k.mode, n / (int) (k.rate * 0.05), k.free, k.roam, k.dive);
            const auto x = laneTestInput (n, k.rate);

            // The reset falls at 0.2 s, the start of section 4, with sound in the lines. Both
            // engines get it before the same sample.
            if (n == samples / 2)
            {
                reference->reset();
                lanes->reset();
            }

            if (k.mono)
            {
                const auto a = reference->processMono (x, c);
                const auto b = lanes->processMono (x, c);
                ASSERT_TRUE (identical (a, b)) << k.mode << " mono, sample " << n;
            }
            else
            {
                // The right channel is the left one inverted and halved, so swapped lanes would
                // give wrong results and could not go unnoticed.
                const auto a = reference->process ({ x, -0.5f * x }, c);
                const auto b = lanes->process ({ x, -0.5f * x }, c);
                ASSERT_TRUE (identical (a[0], b[0]) && identical (a[1], b[1])) << k.mode << ", sample " << n;
            }

            // Checked after each sample, because a later call overwrites what was published.
            ASSERT_TRUE (identical (reference->wetLevel.load(), lanes->wetLevel.load())) << n;
            ASSERT_TRUE (identical (reference->oscFrequency.load(), lanes->oscFrequency.load())) << n;
        }
    }
}

//==============================================================================
// A mono run, two samples at a time through the lanes, gives the reference path's bits for every
// sample: runs of many lengths, split where the controls change, through releases, resets and hostile
// samples, and with a delay so short that the second sample of a pair reads what the first writes.
TEST (EngineLanes, MonoRunsGiveTheReferencePathsBits)
{
    struct Case
    {
        int mode;
        bool free, roam, dive, flush, shortDelay;
        double rate, seconds;
    };
    // The short delay cases run for 5 s at 8 kHz. The reset at 2.5 s restarts the clock, so the
    // wobble reaches its shortest delay twice: from 2.1 s to 2.4 s, and again from 4.6 s to 4.9 s.
    const Case cases[] = {
        { 0, false, false, false, true, false, 48000, 0.4 },
        { 1, true, true, true, true, false, 44100, 0.4 },
        { 2, false, true, false, false, false, 96000, 0.4 },
        { 3, true, false, true, false, false, 48000, 0.4 },
        // Pad at the top and full motion: from 2.1 s to 2.4 s the wobble takes the delay under two samples.
        { 0, false, false, false, true, true, 8000, 5.0 },
        { 3, true, false, false, false, true, 8000, 5.0 },
    };
    // Odd lengths leave one sample without a partner, a length of 1 has no pair at all, and mixing
    // lengths makes pairs start at even and odd positions.
    const int runLengths[] = { 1, 2, 3, 5, 8, 13, 64, 255, 256 };

    for (const auto& k : cases)
    {
        const LanesAndReference engines (k.flush, k.rate);
        auto& reference = engines.reference;
        auto& lanes = engines.lanes;
        const auto samples = (int) (k.rate * k.seconds);
        const auto sectionLength = (int) (k.rate * 0.05); // a new setting every 50 ms
        std::vector<float> run;
        size_t runs = 0;

        for (int n = 0; n < samples; n += (int) run.size())
        {
            const auto section = n / sectionLength;
            auto c = laneTestControls (k.mode, section, k.free, k.roam, k.dive);
            // Overrides the changing settings, since the delay gets this short only with the pad
            // and the motion held at the top. Engage stays on so that the clock does not stop on
            // the way.
            if (k.shortDelay)
            {
                c.x = 0.5f;
                c.y = 1.0f;
                c.motion = 1.0f;
                c.engage = true;
            }

            if (n == samples / 2)
            {
                reference->reset();
                lanes->reset();
            }

            // Up to the next section or the reset, whichever comes first.
            auto end =
                std::min ({ n + runLengths[runs++ % std::size (runLengths)], (section + 1) * sectionLength, samples });
            // Makes a run end exactly at the halfway point. Otherwise a run could step over it, n
            // would not equal samples / 2, and the reset would not happen. The end is still
            // greater than n, so a run has at least one sample and the loop goes forward.
            if (n < samples / 2)
                end = std::min (end, samples / 2);

            run.clear();
            for (auto i = n; i < end; ++i)
                run.push_back (laneTestInput (i, k.rate));

            // The block is processed in place, so run keeps the input for the reference engine.
            auto block = run;
            lanes->processMonoBlock (block.data(), (int) block.size(), c);

            for (size_t i = 0; i < run.size(); ++i)
                ASSERT_TRUE (identical (reference->processMono (run[i], c), block[i]))
                    << k.mode << " at " << k.rate << " Hz, sample " << n + (int) i;

            // Compared once per run and not per sample: after the block call only the values left
            // by its last sample can be read.
            ASSERT_TRUE (identical (reference->wetLevel.load(), lanes->wetLevel.load())) << n;
            ASSERT_TRUE (identical (reference->oscFrequency.load(), lanes->oscFrequency.load())) << n;
        }

        // The scope is stored within the runs, so equal contents and an equal index show that the
        // block path counted its samples correctly, also where a store fell on the second sample
        // of a pair.
        for (int i = 0; i < FuzzEngine::scopeSize; ++i)
            EXPECT_TRUE (identical (reference->scope[(size_t) i].load(), lanes->scope[(size_t) i].load())) << i;
        EXPECT_EQ (Probe::scopeIndex (*lanes), Probe::scopeIndex (*reference));
        EXPECT_EQ (Probe::writeIndex (*lanes), Probe::writeIndex (*reference));
    }
}

//==============================================================================
// The oscillator's sines come from the near sines only where every value their bound allows rounds
// to the same float: near a halfway point between two floats, or near zero (where the sign of a
// zero could flip), the engine takes the C library's sin instead.
TEST (EngineLanes, NearSinesAreTakenOnlyWhereTheirRoundingIsSure)
{
    const auto halfway = 1.0 + 0x1p-24; // between 1 and the float above it
    struct Case
    {
        double value;
        bool sure;
        // Compared only in the sure cases; in the others the 0 merely fills the column.
        float rounded;
    };
    // Floats just above 1 are 2^-23 apart, so halfway lies 2^-24 above 1. A distance of 2^-44 from
    // it is too little to be sure, while 2^-30 is enough and the value rounds down to 1 or up to 1
    // + 2^-23.
    const Case cases[] = {
        { 0.5, true, 0.5f },
        { 0.1, true, 0.1f },
        { -0.7071067811865476, true, -0.70710677f },
        { halfway, false, 0.0f },
        { halfway + 0x1p-44, false, 0.0f }, // inside the bound: it could round either way
        { halfway - 0x1p-44, false, 0.0f },
        { halfway + 0x1p-30, true, 1.0f + 0x1p-23f }, // well past it
        { halfway - 0x1p-30, true, 1.0f },
        { 1.0e-300, false, 0.0f }, // +0 or -0
        { -3.0e-20, false, 0.0f },
        { 1.0e-3, true, 1.0e-3f },
        { 1.0e-6, false, 0.0f }, // the bound spans several floats this small
    };

    for (const auto& k : cases)
    {
        // Starts at a value that no case expects, so a call that claims to be sure without writing
        // the result fails the comparison below.
        float rounded = -1.0f;
        EXPECT_EQ (Probe::roundsSurely (k.value, rounded), k.sure) << k.value;
        if (k.sure)
        {
            EXPECT_TRUE (identical (rounded, k.rounded)) << k.value;
        }
    }
}
