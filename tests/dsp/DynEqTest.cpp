/*
 * Checks DynEq, which changes the gain of bands of the main signal and lowers it when the key is
 * loud there. The tests look at the output and at the published gainDb, keyDb and settings. The
 * run helper feeds main and key in blocks; a DynEq keeps its glides and settings from run to run,
 * so tests chain calls to catch a state halfway. Parameters form one flat array, nine per point.
 * prepare has to come first: without it, process leaves audio and settings untouched.
 */
#include "dsp/DynEq.h"
#include "engine/NodeParams.h"
#include "EffectRun.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using korvel::graph::dsp::DynEq;
using korvel::test::transportAt;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Parameter k of point p (1..4): On, Freq, Q, Gain, Duck, Threshold, Ratio, Attack, Release.
enum { on, freq, q, gain, duck, threshold, ratio };
// p counts from 1: at (1, on) is 0 and at (3, freq) is 9 x 2 + 1 = 19.
constexpr int at (int p, int k) { return 9 * (p - 1) + k; }

std::vector<float> defaults()
{
    std::vector<float> p (DynEq::kNumParams);
    for (int i = 0; i < DynEq::kNumParams; ++i)
        p[(size_t) i] = korvel::graph::detail::dyneq[i].init;
    return p;
}

// With points 2 to 4 off, their skirts cannot add to what point 1 does at 450 Hz, so its gain can
// be read off the output.
std::vector<float> onlyPointOne()
{
    auto p = defaults();
    for (int point : { 2, 3, 4 })
        p[(size_t) at (point, on)] = 0.0f;
    return p;
}

std::vector<float> sine (double hz, float amplitude, int n, double rate = kRate)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * kPi * hz * i / rate);
    return s;
}

std::vector<float> noise (int n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> s ((size_t) n);
    for (auto& v : s)
        v = dist (rng);
    return s;
}

// Runs main and key through the effect in blocks; left and right carry the same signal.
std::vector<float> run (DynEq& eq, const std::vector<float>& main, const std::vector<float>* key,
                        const std::vector<float>& params, int block = 512)
{
    // Copies, because process writes in place. The key goes to both sides from one pointer, or as
    // null for no key, and the last block may be shorter.
    auto l = main, r = main;
    const auto transport = transportAt (120.0, false);
    for (size_t start = 0; start < main.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, main.size() - start);
        const float* k = key != nullptr ? key->data() + start : nullptr;
        eq.process (l.data() + start, r.data() + start, n, k, k, transport, params.data());
    }
    return l;
}

float peakOver (const std::vector<float>& s, size_t from)
{
    float m = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        m = std::max (m, std::abs (s[i]));
    return m;
}

float linear (float db) { return std::pow (10.0f, db / 20.0f); }
} // namespace

TEST (DynEq, SilentOrMissingKeyAtTheDefaultsPassesBitExact)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noise (9600, 0.8f, 3);
    const std::vector<float> silence (in.size(), 0.0f);
    for (const auto* key : { &silence, (const std::vector<float>*) nullptr })
    {
        DynEq eq;
        eq.prepare (kRate, 512);
        const auto out = run (eq, in, key, defaults());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ (out[i], in[i]) << i;
        for (int s = 0; s < DynEq::kNumStages; ++s)
        {
            EXPECT_EQ (eq.gainDb[(size_t) s].load(), 0.0f) << s;
            EXPECT_EQ (eq.keyDb[(size_t) s].load(), -100.0f) << s;
        }
    }
}

TEST (DynEq, LoudKeyDucksToTheFloorAndNoFurther)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = (int) kRate;
    DynEq eq;
    eq.prepare (kRate, 512);
    const auto key = sine (450.0, 0.5f, n);
    const auto out = run (eq, sine (450.0, 0.1f, n), &key, onlyPointOne());
    // Duck 0.4207 is (0.8414)^2, about -3 dB below the resting gain of 1.
    EXPECT_NEAR (peakOver (out, (size_t) n / 2), 0.0708f, 0.0005f);
    EXPECT_NEAR (eq.gainDb[0].load(), -3.0f, 0.02f);
    // The 0.5 key peaks at -6 dB, far above the -40 dB threshold, so it is the floor and not the
    // ratio that sets the -3 dB.
    EXPECT_GT (eq.keyDb[0].load(), -12.0f);
}

TEST (DynEq, ReductionFollowsTheRatioAboveTheThreshold)
{
    juce::ScopedNoDenormals noDenormals;
    auto params = defaults();
    // Duck 0 moves the floor out of the way, so that the ratio alone sets the reduction.
    params[(size_t) at (1, duck)] = 0.0f;
    params[(size_t) at (1, ratio)] = 2.0f;
    const int n = (int) kRate * 2;
    DynEq eq;
    eq.prepare (kRate, 512);
    const auto key = sine (450.0, 0.1f, n);
    run (eq, std::vector<float> ((size_t) n, 0.0f), &key, params);
    const float over = eq.keyDb[0].load() + 40.0f;
    // Ratio 2 takes off 1 - 1/2 of the excess. The 0.1 key peaks at -20 dB and reads about -20.8,
    // so it is some 19.2 dB over, hence the 9.62 dB.
    EXPECT_NEAR (-eq.gainDb[0].load(), over * 0.5f, 0.1f);
    EXPECT_NEAR (-eq.gainDb[0].load(), 9.62f, 0.2f);
}

TEST (DynEq, GainBoostsAQuietBandAndDuckAboveGainKeepsItAtRest)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = 9600;
    const auto in = sine (450.0, 0.01f, n);

    // Gain 1 is +25 dB, reached through the 30 ms glide after prepare.
    auto boost = defaults();
    boost[(size_t) at (1, gain)] = 1.0f;
    DynEq eq;
    eq.prepare (kRate, 512);
    const std::vector<float> quiet ((size_t) n, 0.0f);
    // One call of 720 samples, 15 ms, stops halfway through the 1440-sample glide. The glide is
    // linear in gain, not in dB: 1 + 0.5 x 16.7828 = 9.39, where half of 25 dB would be only 4.2.
    run (eq, std::vector<float> (in.begin(), in.begin() + 720), &quiet, boost, 720);
    EXPECT_NEAR (linear (eq.gainDb[0].load()), 1.0f + 0.5f * (17.7828f - 1.0f), 0.05f);
    const auto out = run (eq, std::vector<float> (in.begin() + 720, in.end()), &quiet, boost);
    EXPECT_NEAR (peakOver (out, 4800) / 0.01f, 17.7828f, 0.02f);
    EXPECT_NEAR (eq.gainDb[0].load(), 25.0f, 0.01f);

    // Duck 1 lies above Gain 0.5: the floor is the resting gain, so a loud key changes nothing.
    auto high = defaults();
    high[(size_t) at (1, duck)] = 1.0f;
    DynEq steady;
    steady.prepare (kRate, 512);
    const auto key = sine (450.0, 0.9f, n);
    const auto kept = run (steady, in, &key, high);
    EXPECT_GT (steady.keyDb[0].load(), -6.0f);
    EXPECT_EQ (steady.gainDb[0].load(), 0.0f);
    // Points 2 to 4 may still duck a little of the 450 Hz band through their own skirts.
    EXPECT_NEAR (peakOver (kept, 4800), 0.01f, 0.0005f);
}

TEST (DynEq, SwitchingAPointOffGlidesItsGainBackToUnityOver30ms)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = 48000;
    DynEq eq;
    eq.prepare (kRate, 512);
    // Long enough to stay loud after the switch-off too, so the return to unity comes from the
    // switch and not from the key falling silent.
    const auto key = sine (450.0, 0.5f, 2 * n);
    auto params = onlyPointOne();
    run (eq, std::vector<float> ((size_t) n, 0.0f), &key, params);
    const float ducked = linear (eq.gainDb[0].load());
    ASSERT_LT (ducked, 0.72f);

    params[(size_t) at (1, on)] = 0.0f;
    const std::vector<float> block (16, 0.0f);
    const std::vector<float> keyRest (key.begin() + n, key.end());
    std::vector<float> gains;
    for (int done = 0; done < 1600; done += 16)
    {
        const std::vector<float> k (keyRest.begin() + done, keyRest.begin() + done + 16);
        run (eq, block, &k, params, 16);
        gains.push_back (linear (eq.gainDb[0].load()));
    }
    // gains[i] is the gain after 16 (i + 1) samples.
    EXPECT_NEAR (gains[720 / 16 - 1], 0.5f * (ducked + 1.0f), 0.002f);
    EXPECT_NEAR (gains[1456 / 16 - 1], 1.0f, 0.001f);
    // 1440 samples are 90 blocks. Equal steps of a ninetieth show that the glide is linear in
    // gain: from 0.708, about 0.0032 a block.
    for (size_t i = 1; i < 1440 / 16; ++i)
        EXPECT_NEAR (gains[i] - gains[i - 1], (1.0f - ducked) / 90.0f, 0.0002f) << i;
}

TEST (DynEq, SettingRampsRoundHalvesUpAtOddRates)
{
    juce::ScopedNoDenormals noDenormals;
    // At 22050 Hz a moved Gain glides over lround (220.5) = 221 samples, not 220.
    const double rate = 22050.0;
    DynEq eq;
    eq.prepare (rate, 512);
    auto params = defaults();
    const std::vector<float> silence (2048, 0.0f);
    // Lets the longer glide after prepare, 30 ms or about 662 samples, run out first; the move
    // below then takes 10 ms.
    run (eq, silence, &silence, params);
    ASSERT_EQ (eq.gainDb[0].load(), 0.0f);

    params[(size_t) at (1, gain)] = 1.0f;
    const std::vector<float> block (16, 0.0f);
    run (eq, block, &block, params, 16);
    const float expected = 1.0f + (17.7828f - 1.0f) * 16.0f / 221.0f;
    EXPECT_NEAR (linear (eq.gainDb[0].load()), expected, 0.001f);
    // Guards the test itself: after 16 samples a 221-sample glide gives 2.2150 and a 220-sample
    // one 2.2206, a gap wider than the 0.001 tolerance above.
    EXPECT_GT (std::abs (expected - (1.0f + (17.7828f - 1.0f) * 16.0f / 220.0f)), 0.004f);
}

TEST (DynEq, LongBlocksRunInChunksWithTheSameResult)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = 10000;
    const auto in = noise (n, 0.5f, 5);
    const auto key = noise (n, 0.3f, 6);
    auto params = defaults();
    // Starts a glide, so the results would differ if a ramp depended on where a block ends.
    params[(size_t) at (2, gain)] = 0.8f;

    DynEq whole, pieces;
    whole.prepare (kRate, 512);
    pieces.prepare (kRate, 512);
    // A single call of 10000 samples, far over the 512 given to prepare, against 100 calls of 100.
    const auto a = run (whole, in, &key, params, n);
    const auto b = run (pieces, in, &key, params, 100);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (a[(size_t) i], b[(size_t) i]) << i;
}

TEST (DynEq, OnlyChangedParametersWriteTheSettings)
{
    juce::ScopedNoDenormals noDenormals;
    DynEq eq;
    EXPECT_EQ (eq.settings.version.load(), 1);
    eq.prepare (kRate, 512);
    EXPECT_EQ (eq.settings[45], 0.0f);
    auto params = defaults();
    const std::vector<float> block (512, 0.1f);
    run (eq, block, nullptr, params);
    const int first = eq.settings.version.load();
    // The count starts at 1; prepare and the first block together add one write plus one for each
    // parameter.
    EXPECT_EQ (first, 1 + 1 + DynEq::kNumParams);
    run (eq, block, nullptr, params);
    // A reset must not make the next block write the settings again.
    eq.reset();
    run (eq, block, nullptr, params);
    EXPECT_EQ (eq.settings.version.load(), first);

    params[(size_t) at (3, freq)] = 900.0f;
    run (eq, block, nullptr, params);
    run (eq, block, nullptr, params);
    EXPECT_EQ (eq.settings.version.load(), first + 1);
    // The points follow nine leading slots, so at (3, freq) = 19 lands in slot 28.
    EXPECT_EQ (eq.settings[9 + at (3, freq)], 900.0f);

    // A NaN is written every block and stores the row's default.
    params[(size_t) at (1, freq)] = std::nanf ("");
    run (eq, block, nullptr, params);
    run (eq, block, nullptr, params);
    // NaN never equals itself, so a comparison with the last value finds a change in both blocks:
    // two writes on top of the one for point 3.
    EXPECT_EQ (eq.settings.version.load(), first + 3);
    EXPECT_EQ (eq.settings[10], 450.0f);
}

TEST (DynEq, ProcessBeforePrepareLeavesTheAudioAlone)
{
    DynEq eq;
    const auto in = noise (256, 0.5f, 8);
    auto l = in, r = in;
    const auto params = defaults();
    eq.process (l.data(), r.data(), (int) in.size(), in.data(), in.data(), transportAt (120.0, false), params.data());
    EXPECT_EQ (l, in);
    EXPECT_EQ (r, in);
    EXPECT_EQ (eq.settings.version.load(), 1);
}
