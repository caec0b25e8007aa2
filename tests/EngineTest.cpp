#include "FuzzEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Read access to the engine's private state for the few facts that no output shows.
struct FuzzEngineProbe
{
    static float fade (const FuzzEngine& e) { return e.fade; }
    static bool active (const FuzzEngine& e) { return e.active; }
    static double sampleRate (const FuzzEngine& e) { return e.sampleRate; }
    static double clock (const FuzzEngine& e) { return e.clock; }
    static float diveAmount (const FuzzEngine& e) { return e.diveAmount; }
    static uint64_t writeIndex (const FuzzEngine& e) { return e.writeIndex; }
    static uint64_t scopeIndex (const FuzzEngine& e) { return e.scopeIndex; }
    static int32_t scopeCounter (const FuzzEngine& e) { return e.scopeCounter; }
    static const FuzzEngine::Controls& smoothed (const FuzzEngine& e) { return e.smoothed; }
    static size_t lineLength (const FuzzEngine& e, int c) { return e.delayLines[(size_t) c].size(); }
    static std::vector<float>& line (FuzzEngine& e, int c) { return e.delayLines[(size_t) c]; }
    static auto& channel (FuzzEngine& e, int c) { return e.channels[(size_t) c]; }

    static void setWriteIndex (FuzzEngine& e, uint64_t i) { e.writeIndex = i; }

    // Puts a non-cleared value into every field of both channels and every line sample.
    static void dirty (FuzzEngine& e)
    {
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

        e.writeIndex = 17;
    }

    static bool isCleared (FuzzEngine& e)
    {
        for (auto& ch : e.channels)
        {
            if (ch.envelope != 0 || ch.gateGain != 0 || ch.lastInput != 0 || ch.crossingInput != 0
                || ch.dividerSign != 1 || ch.holdPhase != 0 || ch.heldSample != 0 || ch.dcIn != 0 || ch.dcOut != 0
                || ch.phase != 0)
                return false;

            for (auto p : ch.lowpass)
                if (p != 0)
                    return false;
        }

        for (auto& line : e.delayLines)
            for (auto v : line)
                if (v != 0)
                    return false;

        return e.writeIndex == 0;
    }
};

namespace
{
using Probe = FuzzEngineProbe;
using Controls = FuzzEngine::Controls;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

uint32_t bits (float f)
{
    uint32_t u;
    std::memcpy (&u, &f, sizeof (u));
    return u;
}

Controls engagedControls()
{
    Controls c;
    c.engage = true;
    return c;
}

std::unique_ptr<FuzzEngine> preparedEngine (double rate = 48000.0)
{
    auto e = std::make_unique<FuzzEngine>();
    e->prepare (rate);
    return e;
}

// A guitar-like test input: a decaying 110 Hz tone with two overtones.
float pluck (int n, double rate = 48000.0)
{
    const auto t = n / rate;
    const auto env = std::exp (-3.0 * t);
    return (float) (0.6 * env
                    * (std::sin (2 * M_PI * 110 * t) + 0.4 * std::sin (2 * M_PI * 220 * t)
                       + 0.2 * std::sin (2 * M_PI * 330 * t)));
}

//==============================================================================
TEST (EngineEntry, IdleEngineReturnsEveryInputBitForBit)
{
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
        auto engine = preparedEngine();
        const auto idleOut = engine->process ({ b, 0.25f }, Controls {});
        EXPECT_EQ (bits (idleOut[0]), bits (0.0f));
        EXPECT_EQ (idleOut[1], 0.25f);

        // Engaged: the bad sample must behave exactly like a zero in the same place.
        auto reference = preparedEngine();
        const auto c = engagedControls();

        for (int n = 0; n < 2000; ++n)
        {
            const auto x = pluck (n);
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
    FuzzEngine engine;
    const auto c = engagedControls();
    const float inputs[] = { 0.5f, -2.0f, nan, inf, 1.0e-42f };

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
    double requested;
    double rate;
    size_t lineLength;
    int callsToFullFade;
};

class EngineRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (EngineRates, PrepareSetsRateLinesAndRampLength)
{
    const auto& p = GetParam();
    auto engine = preparedEngine (p.requested);

    EXPECT_EQ (Probe::sampleRate (*engine), p.rate);
    EXPECT_EQ (Probe::lineLength (*engine, 0), p.lineLength);
    EXPECT_EQ (Probe::lineLength (*engine, 1), p.lineLength);

    const auto c = engagedControls();
    int calls = 0;

    while (Probe::fade (*engine) < 1.0f && calls < 10000)
    {
        engine->process ({ 0.1f, 0.1f }, c);
        ++calls;
    }

    EXPECT_EQ (calls, p.callsToFullFade);
}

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
    auto engine = preparedEngine (96000.0);
    auto c = engagedControls();
    c.fuzz = 1.0f;

    for (int n = 0; n < 5000; ++n)
        engine->process ({ pluck (n), pluck (n) }, c);

    engine->prepare (44100.0);

    EXPECT_EQ (Probe::lineLength (*engine, 0), 5300u);
    EXPECT_EQ (Probe::smoothed (*engine).fuzz, Controls {}.fuzz);
    EXPECT_EQ (Probe::fade (*engine), 0.0f);
    EXPECT_TRUE (Probe::isCleared (*engine));
}

//==============================================================================
TEST (EngineFade, RampTakes193CallsAt48kInBothDirections)
{
    auto engine = preparedEngine();
    auto c = engagedControls();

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

    for (int call = 1; call <= 192; ++call)
    {
        engine->process ({ 0.5f, 0.5f }, c);
        ASSERT_GT (Probe::fade (*engine), 0.0f) << call;
        ASSERT_TRUE (Probe::active (*engine)) << call;
    }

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

    for (int n = 0; n < 400; ++n)
        engine->process ({ 0.2f, 0.2f }, c);

    engine->reset();
    EXPECT_EQ (Probe::fade (*engine), 0.0f);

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

    for (int n = 0; n < 3000; ++n)
        engine->process ({ pluck (n), -pluck (n) }, c);

    Probe::dirty (*engine);
    c.engage = false;

    for (int n = 0; n < 192; ++n)
        engine->process ({ 0.1f, 0.1f }, c);

    ASSERT_FALSE (Probe::isCleared (*engine));

    const auto clock = Probe::clock (*engine);
    const auto smoothed = Probe::smoothed (*engine);
    const auto dive = Probe::diveAmount (*engine);
    const auto scopeIndex = Probe::scopeIndex (*engine);
    const auto scopeCounter = Probe::scopeCounter (*engine);
    const auto osc = engine->oscFrequency.load();
    std::vector<float> scope;

    for (auto& s : engine->scope)
        scope.push_back (s.load());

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

    for (int n = 0; n < 200; ++n)
        engine->process ({ pluck (n), pluck (n) }, c);

    const auto fuzz = Probe::smoothed (*engine).fuzz;
    ASSERT_GT (fuzz, 0.55f);
    ASSERT_LT (fuzz, 0.99f);

    Probe::dirty (*engine);
    engine->reset();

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

    const auto moved = (Probe::smoothed (*engine).sub - 0.1f) / 0.9f;
    EXPECT_NEAR (moved, 1.0 - std::exp (-1.0), 2.0e-3);

    // Releasing keeps smoothing through the fade-out, then the glide freezes.
    c.engage = false;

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
    const char* name;
    float Controls::*field;
    float wild;
    float clamped;
};

class EngineClamp : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P (EngineClamp, WildTargetGlidesLikeItsClampedValue)
{
    const auto& p = GetParam();
    auto wild = preparedEngine();
    auto tame = preparedEngine();
    auto cw = engagedControls();
    auto ct = engagedControls();
    cw.*p.field = p.wild;
    ct.*p.field = p.clamped;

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
    EXPECT_TRUE (std::isfinite (s.*p.field));

    if (p.clamped != Controls {}.*p.field)
    {
        EXPECT_NE (s.*p.field, Controls {}.*p.field); // it did move toward the target
    }
}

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
        cases.push_back ({ name, field, nan, 0.0f });
        cases.push_back ({ name, field, inf, 1.0f });
        cases.push_back ({ name, field, -inf, 0.0f });
        cases.push_back ({ name, field, 7.5f, 1.0f });
        cases.push_back ({ name, field, -0.5f, 0.0f });
    }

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
                          [] (const auto& testInfo)
                          {
                              auto v = testInfo.param.wild;
                              std::string w = std::isnan (v)   ? "NaN"
                                              : std::isinf (v) ? (v > 0 ? "PlusInf" : "MinusInf")
                                                               : (v > 0 ? "High" : "Low");
                              return std::string (testInfo.param.name) + "_" + w;
                          });

TEST (EngineSmoothing, DiveGlidesInBothDirections)
{
    auto engine = preparedEngine();
    auto c = engagedControls();
    c.dive = true;

    for (int n = 0; n < 336; ++n)
        engine->process ({ 0.0f, 0.0f }, c);

    EXPECT_NEAR (Probe::diveAmount (*engine), 1.0 - std::exp (-1.0), 2.0e-3);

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

    for (int n = 0; n < 96 * 97; ++n)
    {
        left.push_back (engine->process ({ pluck (n), 0.3f }, c)[0]);

        if (n == 94)
        {
            for (auto& slot : engine->scope)
                ASSERT_EQ (slot.load(), 0.0f);
        }
    }

    // 97 stores: slots 0..95, then slot 0 again.
    EXPECT_EQ (engine->scope[0].load(), left[96 * 97 - 1]);

    for (size_t i = 1; i < 96; ++i)
        EXPECT_EQ (engine->scope[i].load(), left[96 * (i + 1) - 1]) << i;

    EXPECT_EQ (Probe::scopeIndex (*engine), 1u);
}
} // namespace
