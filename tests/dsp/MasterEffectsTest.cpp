/*
 * Runs the master drive, width and limiter stages on short synthetic signals and compares samples,
 * meters and running state with values worked out in each test. Each case builds its own Fixture,
 * so filter memories and glides start from a freshly prepared object. Settings are written by row
 * number and handed to the stage with each call. The last argument of a stage call is true for a
 * first block; in drive it makes the amount jump to its target instead of gliding from the
 * previous one.
 */
#include "dsp/MasterEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

struct Fixture
{
    Fixture() { fx.prepare (kRate, 512); }
    void set (int row, float v) { fx.settings.set (row, v); }

    Halvard::MasterEffects fx;
    std::vector<float> left, right;
};

std::vector<float> sine (double hz, int n, float amplitude = 0.5f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (kTwoPi * hz * i / kRate);
    return v;
}

float peakFrom (const std::vector<float>& v, size_t from)
{
    float p = 0.0f;
    for (size_t i = from; i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}

/** Runs a width stage over whole buffers in 512-sample blocks. */
void widenAll (Halvard::MasterEffects& fx, std::vector<float>& l, std::vector<float>& r)
{
    for (size_t start = 0; start < l.size(); start += 512)
    {
        const int n = (int) std::min<size_t> (512, l.size() - start);
        fx.widen (l.data() + start, r.data() + start, n, fx.settings, start == 0);
    }
}

float reductionOf (float gain) { return -20.0f * std::log10 (gain); }
} // namespace

TEST (MasterDrive, ZeroDriveKeepsFullScaleAndMetersTheFlattening)
{
    Fixture f;
    // At 0 dB the curve tanh(kx) / tanh(k) has k = 0.3, and the division by tanh(k) maps an input
    // of 1 back to 1.
    f.set (59, 0.0f);
    f.left = { 1.0f, -1.0f, 1.0f, -1.0f };
    f.right = { -1.0f, 1.0f, -1.0f, 1.0f };
    f.fx.drive (f.left.data(), f.right.data(), 4, f.fx.settings, true);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (std::abs (f.left[i]), 1.0f, 1.0e-6f) << i;
        EXPECT_NEAR (std::abs (f.right[i]), 1.0f, 1.0e-6f) << i;
    }
    // The meter tells in dB how far full scale falls below the small-signal gain k / tanh(k): 20
    // log10(0.3 / 0.2913) = 0.2552. The exchange also zeroes it, so the load below can show that
    // the quiet block wrote nothing.
    EXPECT_NEAR (f.fx.driveMeter.exchange (0.0f), 0.2552f, 1.0e-4f);

    // Nothing above the noise floor: the meter stays where the editor left it.
    std::vector<float> quiet (64, 1.0e-6f);
    f.fx.drive (quiet.data(), quiet.data(), 64, f.fx.settings, false);
    EXPECT_EQ (f.fx.driveMeter.load(), 0.0f);
}

TEST (MasterDrive, MixZeroPassesTheInputTimesTheOutputGain)
{
    Fixture f;
    f.set (61, 0.0f);
    f.set (62, 6.0f);
    f.set (60, 70.0f);
    f.left = sine (300.0, 512);
    f.right = sine (700.0, 512, 0.8f);
    const auto dryL = f.left, dryR = f.right;
    f.fx.drive (f.left.data(), f.right.data(), 512, f.fx.settings, true);
    const float out = std::pow (10.0f, 6.0f / 20.0f);
    for (size_t i = 0; i < 512; ++i)
    {
        ASSERT_NEAR (f.left[i], dryL[i] * out, 1.0e-6f) << i;
        ASSERT_NEAR (f.right[i], dryR[i] * out, 1.0e-6f) << i;
    }
}

TEST (MasterDrive, AmountGlidesAcrossTheNextBlockUnlessSnapped)
{
    const float x = 0.01f;
    const auto shaped = [x] (double k) { return (float) (std::tanh (k * x) / std::tanh (k)); };
    // Drive in dB scales k from 0.3: the default 6 dB gives 0.599 and 24 dB gives 4.755.
    const double k6 = 0.3 * std::pow (10.0, 6.0 / 20.0), k24 = 0.3 * std::pow (10.0, 24.0 / 20.0);

    for (bool snap : { false, true })
    {
        Fixture f;
        f.set (60, 0.0f);
        std::vector<float> l (512, x), r (512, x);
        f.fx.drive (l.data(), r.data(), 512, f.fx.settings, true);
        EXPECT_NEAR (l[511], shaped (k6), 1.0e-6f);

        f.set (59, 24.0f);
        std::fill (l.begin(), l.end(), x);
        std::fill (r.begin(), r.end(), x);
        f.fx.drive (l.data(), r.data(), 512, f.fx.settings, snap);
        // The glide has already moved one step at the first sample, so sample i uses (i + 1) / 512
        // of the distance: 1/512 at sample 0, half at 255 (k = 2.677) and the full target at 511.
        const double firstK = snap ? k24 : k6 + (k24 - k6) / 512.0;
        EXPECT_NEAR (l[0], shaped (firstK), 2.0e-6f) << snap;
        EXPECT_NEAR (l[255], shaped (snap ? k24 : k6 + (k24 - k6) * 256.0 / 512.0), 2.0e-6f) << snap;
        EXPECT_NEAR (l[511], shaped (k24), 2.0e-6f) << snap;
        EXPECT_FLOAT_EQ (f.fx.prevDriveK, (float) k24);
    }
}

TEST (MasterWidth, FullWidthWithoutBassMonoPassesAndZeroWidthIsMono)
{
    for (float width : { 100.0f, 0.0f })
    {
        Fixture f;
        f.set (64, width);
        // At 20 Hz the bass filter is off, which bassHz reports as 0 below.
        f.set (65, 20.0f);
        f.left = sine (440.0, 2048);
        f.right = sine (97.0, 2048, 0.3f);
        auto l = f.left, r = f.right;
        widenAll (f.fx, l, r);
        for (size_t i = 0; i < l.size(); ++i)
        {
            const float mono = (f.left[i] + f.right[i]) * 0.5f;
            ASSERT_NEAR (l[i], width > 0.0f ? f.left[i] : mono, 1.0e-6f) << i;
            ASSERT_NEAR (r[i], width > 0.0f ? f.right[i] : mono, 1.0e-6f) << i;
        }
        EXPECT_EQ (f.fx.bassHz, 0.0f);
    }
}

TEST (MasterWidth, BassMonoRemovesLowSideAndKeepsHighSide)
{
    struct Case
    {
        double hz;
        float gain, tolerance;
    };
    // The gain at 30 Hz fits a second-order Butterworth high-pass at 120 Hz: 0.25^2 / sqrt(1 +
    // 0.25^4) = 0.0624.
    const Case cases[] = { { 30.0, 0.0624f, 0.001f }, { 1000.0, 1.0f, 0.00115f } }; // 0.01 dB
    for (const auto& c : cases)
    {
        Fixture f;
        f.set (64, 100.0f);
        f.set (65, 120.0f);
        auto l = sine (c.hz, 48000), r = l;
        for (auto& s : r)
            s = -s; // side only
        widenAll (f.fx, l, r);
        // The first half second is skipped so the filter's onset does not count, and dividing by
        // the sine's amplitude of 0.5 leaves the gain.
        EXPECT_NEAR (peakFrom (l, 24000) / 0.5f, c.gain, c.tolerance) << c.hz;
        EXPECT_NEAR (peakFrom (r, 24000) / 0.5f, c.gain, c.tolerance) << c.hz;
        EXPECT_EQ (f.fx.bassHz, 120.0f);
    }
}

TEST (MasterWidth, TinyMemoriesFlushToZero)
{
    Fixture f;
    f.set (65, 200.0f);
    std::vector<float> l (512, 0.0f), r (512, 0.0f);
    l[0] = 1.0e-12f;
    f.fx.widen (l.data(), r.data(), 512, f.fx.settings, true);
    // About 2.1 s of silence, after which the state must be exactly zero. Without a flush, a
    // recursive filter's decay can linger in subnormal floats, which many CPUs process slowly.
    for (int b = 0; b < 200; ++b)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        f.fx.widen (l.data(), r.data(), 512, f.fx.settings, false);
    }
    EXPECT_EQ (f.fx.hpState[0], 0.0f);
    EXPECT_EQ (f.fx.hpState[1], 0.0f);
}

TEST (MasterLimiter, CeilingIsNeverExceeded)
{
    Fixture f;
    f.set (68, 12.0f);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    float largest = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        std::vector<float> l (512), r (512);
        for (size_t i = 0; i < 512; ++i)
        {
            l[i] = dist (rng);
            r[i] = dist (rng) * (b % 3 == 0 ? 4.0f : 1.0f);
        }
        f.fx.limit (l.data(), r.data(), 512, f.fx.settings, b == 0);
        largest = std::max ({ largest, peakFrom (l, 0), peakFrom (r, 0) });
    }
    // The -1 dB ceiling as a gain, 10^(-1/20), with no tolerance: a single sample above it fails.
    EXPECT_LE (largest, 0.8912509f);
    EXPECT_GT (f.fx.reductionPeak.load(), 10.0f);
    EXPECT_GT (f.fx.levelPeak.load(), 10.0f); // after +12 dB of input gain
}

TEST (MasterLimiter, OnePeakHoldsTwentyMillisecondsThenReleases)
{
    Fixture f;
    const int n = 2048;
    // Far below the ceiling, so a quiet sample divided by this level gives the limiter's gain at
    // that moment. The peak is on the left and the gain is read on the right, which shows that the
    // channels share it.
    const float quiet = 0.001f;
    std::vector<float> l ((size_t) n, quiet), r ((size_t) n, quiet);
    l[0] = 2.0f;
    f.fx.limit (l.data(), r.data(), n, f.fx.settings, true);

    // 0.8912509 / 2, the gain that brings the peak of 2 down to the ceiling on the very sample it
    // arrives.
    const float held = 0.4456255f;
    EXPECT_NEAR (l[0], 0.8912509f, 1.0e-6f);
    for (int i = 1; i <= 960; ++i)
        ASSERT_NEAR (r[(size_t) i] / quiet, held, 1.0e-5f) << i;

    // The reduction decays in dB with a time constant of 9600 samples, or 200 ms: from 7.02 dB at
    // the end of the hold to about 6.27 dB at the last sample.
    const double r1 = std::exp (-1.0 / 9600.0);
    for (int i = 961; i < n; ++i)
    {
        const double expected = reductionOf (held) * std::pow (r1, i - 960);
        ASSERT_NEAR (reductionOf (r[(size_t) i] / quiet), expected, 2.0e-3) << i;
    }
    // This is the largest reduction within the block, not the smaller one left at its end.
    EXPECT_NEAR (f.fx.reductionDb, reductionOf (held), 1.0e-4f);
    EXPECT_NEAR (f.fx.levelPeak.load(), 20.0f * std::log10 (2.0f), 1.0e-4f);
}

TEST (MasterLimiter, CeilingZeroLeavesFullScaleAloneAndAnEmptyBlockClearsTheReduction)
{
    Fixture f;
    f.set (69, 0.0f);
    std::vector<float> l { 1.0f, -0.999f, 0.5f }, r { -1.0f, 0.25f, 0.0f };
    const auto dryL = l, dryR = r;
    f.fx.limit (l.data(), r.data(), 3, f.fx.settings, true);
    EXPECT_EQ (l, dryL);
    EXPECT_EQ (r, dryR);
    EXPECT_EQ (f.fx.reductionDb, 0.0f);
    EXPECT_EQ (f.fx.limGain, 1.0f);

    l = { 4.0f };
    r = { 0.0f };
    f.fx.limit (l.data(), r.data(), 1, f.fx.settings, false);
    EXPECT_NEAR (f.fx.reductionDb, 12.0412f, 1.0e-3f);
    f.set (68, 6.0f);
    // With no samples the pointers may be null. The call still clears the reduction and stores the
    // new input gain in prevInGain.
    f.fx.limit (nullptr, nullptr, 0, f.fx.settings, false);
    EXPECT_EQ (f.fx.reductionDb, 0.0f);
    EXPECT_FLOAT_EQ (f.fx.prevInGain, std::pow (10.0f, 6.0f / 20.0f));
}

TEST (MasterEffects, ResetClearsRunningStateButKeepsTheGlideTargets)
{
    Fixture f;
    f.set (59, 24.0f);
    std::vector<float> l (512, 3.0f), r (512, 3.0f);
    f.fx.drive (l.data(), r.data(), 512, f.fx.settings, true);
    f.fx.limit (l.data(), r.data(), 512, f.fx.settings, true);
    f.fx.driveActive = true;
    f.fx.limiterActive = false;
    f.fx.reset();
    EXPECT_EQ (f.fx.toneState[0], 0.0f);
    EXPECT_EQ (f.fx.limGain, 1.0f);
    EXPECT_EQ (f.fx.holdCount, 0);
    EXPECT_EQ (f.fx.levelPeak.load(), -100.0f);
    EXPECT_FALSE (f.fx.driveActive);
    EXPECT_TRUE (f.fx.limiterActive);
    EXPECT_EQ (f.fx.correlation.load(), 1.0f);
    // The 24 dB target survives the reset, so the next block does not glide up from some other
    // amount.
    EXPECT_FLOAT_EQ (f.fx.prevDriveK, 0.3f * std::pow (10.0f, 24.0f / 20.0f));
}
