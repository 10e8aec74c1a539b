/*
 * Tests the multi-mode filter kfl::Model and its Biquad sections with noise and single samples.
 * Some cases compare two runs bit for bit, others read the coefficients and states of the cells or
 * bound the output. A model is prepared, given its mode, reset and then tuned with setParams,
 * because the mode decides how the same cutoff, resonance and drive reach the cells. Sections are
 * also checked on their own, by comparing the measured response with the one their coefficients
 * predict.
 */
#include "dsp/ModelFilter.h"
#include "FilterProbe.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>

using korvel::test::noiseSignal;
using korvel::test::responseDb;

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

kfl::Model makeModel (int mode, float sampleRate = 48000.0f)
{
    kfl::Model m;
    m.prepare (sampleRate);
    m.mode = mode;
    m.reset();
    return m;
}

// Builds a new model on each call, so two returned vectors differ through the arguments and not
// through leftover state.
std::vector<float> runWith (int mode, float cutoff, float resonance, float drive, const std::vector<float>& in)
{
    auto m = makeModel (mode);
    m.setParams (cutoff, resonance, drive);
    std::vector<float> out;
    for (float x : in)
        out.push_back (m.process (x));
    return out;
}

// The response of a section's direct-form coefficients, evaluated in double.
double directFormDb (const kfl::Biquad& b, double frequency)
{
    // z1 is one sample of delay at this frequency; at 0 Hz it is 1, and h reduces to sums of the
    // coefficients.
    const auto z1 = std::polar (1.0, -twoPi * frequency / 48000.0);
    const auto z2 = z1 * z1;
    const auto h = (double (b.b0) + double (b.b1) * z1 + double (b.b2) * z2)
                   / (1.0 + double (b.a1) * z1 + double (b.a2) * z2);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (ModelFilter, OutOfRangeArgumentsWorkAsTheirBounds)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noiseSignal (600, 3, 0.5f);
    // Cutoff is held between 20 Hz and 0.45 of the rate, here 21600 Hz, and resonance and drive
    // between 0 and 1.
    const float ceiling = 0.45f * 48000.0f;
    struct Case { const char* what; float cutoff, resonance, drive, sameCutoff, sameResonance, sameDrive; };
    const Case cases[] = {
        { "cutoff 0", 0.0f, 0.5f, 0.5f, 20.0f, 0.5f, 0.5f },
        { "cutoff 1e6", 1.0e6f, 0.5f, 0.5f, ceiling, 0.5f, 0.5f },
        { "resonance -1, drive 3", 1000.0f, -1.0f, 3.0f, 1000.0f, 0.0f, 1.0f },
        { "resonance 2, drive -1", 1000.0f, 2.0f, -1.0f, 1000.0f, 1.0f, 0.0f },
    };
    for (int mode = 0; mode < kfl::Model::numModes; ++mode)
        for (const auto& c : cases)
            EXPECT_EQ (runWith (mode, c.cutoff, c.resonance, c.drive, in),
                       runWith (mode, c.sameCutoff, c.sameResonance, c.sameDrive, in))
                << c.what << ", mode " << mode;
}

TEST (ModelFilter, ModeOutsideTheTableStoresOnlyResonanceAndDrive)
{
    const auto in = noiseSignal (256, 5);
    for (int mode : { 20, -1 })
    {
        auto m = makeModel (0);
        m.setParams (1000.0f, 0.3f, 0.0f);
        const float g = m.cell (0).g;
        m.mode = mode;
        m.setParams (5000.0f, 0.9f, 0.5f);
        // Drive 0.5 still arrives as 1 + 3 * 0.5 = 2.5, while g keeps its value from 1000 Hz and
        // process returns its input unchanged.
        EXPECT_EQ (m.driveGain(), 2.5f);
        EXPECT_EQ (m.cell (0).g, g);
        for (float x : in)
            ASSERT_EQ (m.process (x), x) << mode;
    }
}

TEST (ModelFilter, DriveFieldAndCellPlacement)
{
    constexpr float pi = 3.14159265358979f;
    struct Case { const char* what; int mode; float sampleRate, cutoff, drive; int cell; float hz; float driveGain; };
    // hz is where the cell ends up after scaling and clamping. Drive 1 spreads the SSM band-pass
    // cells 1.5 octaves each way, so 1000 Hz gives about 354 and 2828 Hz; from 30 Hz the low cell
    // would fall to 10.6 Hz and is held at 20. Drive is spent on the spread there, so driveGain
    // stays 1.
    const Case cases[] = {
        { "NEX air at 96 kHz", 3, 96000.0f, 1000.0f, 0.0f, 2, 9000.0f, 1.0f },
        { "NEX air at 16 kHz", 3, 16000.0f, 1000.0f, 0.0f, 2, 7200.0f, 1.0f },
        { "SSM BP drive 1, low cell", 12, 48000.0f, 1000.0f, 1.0f, 0, 1000.0f / std::exp2 (1.5f), 1.0f },
        { "SSM BP drive 1, high cell", 12, 48000.0f, 1000.0f, 1.0f, 1, 1000.0f * std::exp2 (1.5f), 1.0f },
        { "SSM BS drive 0, high cell", 13, 48000.0f, 1000.0f, 0.0f, 1, 1000.0f * std::exp2 (0.05f), 1.0f },
        { "SSM spread clamped at 20 Hz", 12, 48000.0f, 30.0f, 1.0f, 0, 20.0f, 1.0f },
        { "SSM spread clamped at 0.45 fs", 12, 48000.0f, 20000.0f, 1.0f, 1, 21600.0f, 1.0f },
        { "Cry second cell at 1.68 fc", 18, 48000.0f, 1000.0f, 0.5f, 1, 1680.0f, 2.5f },
        { "POW LP stores the drive it ignores", 6, 48000.0f, 1000.0f, 1.0f, 0, 0.0f, 4.0f },
    };
    for (const auto& c : cases)
    {
        auto m = makeModel (c.mode, c.sampleRate);
        m.setParams (c.cutoff, 0.5f, c.drive);
        // A row with hz 0 checks the drive gain alone.
        if (c.hz > 0.0f)
        {
            EXPECT_NEAR (m.cell (c.cell).g, std::tan (pi * c.hz / c.sampleRate), 1.0e-5f) << c.what;
        }
        EXPECT_EQ (m.driveGain(), c.driveGain) << c.what;
    }
}

TEST (ModelFilter, InvariantLowpassFloorsTheQuality)
{
    // Quality 0.2 has to act like 0.51: at 0.5 or below, the analogue poles are real and no longer
    // the complex pair of a resonant section.
    kfl::Biquad low, floor;
    low.invariantLowpass (0.3f, 0.2f);
    floor.invariantLowpass (0.3f, 0.51f);
    EXPECT_NEAR (low.a1, floor.a1, 1.0e-6f);
    EXPECT_NEAR (low.a2, floor.a2, 1.0e-6f);
    EXPECT_NEAR (low.b0, floor.b0, 1.0e-6f);
    EXPECT_EQ (low.b1, 0.0f);
    EXPECT_EQ (low.b2, 0.0f);
}

// COS and IRS run their sections as SVF cells; the response must stay that of the
// direct-form coefficients.
TEST (ModelFilter, SectionsRunWithTheirDirectFormResponse)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { const char* what; bool pole; bool highPass; float hz, q; };
    const Case cases[] = {
        { "cookbook low-pass", false, false, 1000.0f, 0.54f },
        { "cookbook low-pass, Q 3", false, false, 200.0f, 3.0f },
        { "cookbook high-pass", false, true, 8000.0f, 2.0f },
        { "pole-matched, Q 0.6", true, false, 1000.0f, 0.6f },
        { "pole-matched, Q 2.8", true, false, 8000.0f, 2.8f },
        { "pole-matched, below the floor", true, false, 300.0f, 0.3f },
    };
    for (const auto& c : cases)
    {
        kfl::Biquad b;
        const float w = static_cast<float> (twoPi * c.hz / 48000.0);
        if (c.pole)
            b.invariantLowpass (w, c.q);
        else if (c.highPass)
            b.cookbookHighpass (w, c.q);
        else
            b.cookbookLowpass (w, c.q);
        for (double probe : { 0.0, 0.5 * c.hz, double (c.hz), 2.0 * c.hz, 15000.0 })
        {
            // A high-pass has no gain at 0 Hz, so its level in dB would be minus infinity.
            if (c.highPass && probe == 0.0)
                continue;
            // Running a copy leaves the state in b untouched, so no probe hears the tail of the
            // one before.
            auto section = b;
            const double run = responseDb ([&] (float x) { return section.run (x); }, probe, 48000.0, 16384);
            EXPECT_NEAR (run, directFormDb (b, probe), 0.05) << c.what << " at " << probe;
        }
    }
}

TEST (ModelFilter, SectionsStayBoundedWhenTheCutoffJumps)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noiseSignal (48000, 17);
    for (int mode : { 8, 9, 14, 15 })
    {
        auto m = makeModel (mode);
        float peak = 0.0f;
        for (size_t i = 0; i < in.size(); ++i)
        {
            // The cutoff is set every 16 samples: 16 samples at 12000 Hz, then 112 at 20 Hz. State
            // built up under one tuning is carried into the other at full resonance, and that must
            // not make the output grow without limit.
            if (i % 16 == 0)
                m.setParams ((i / 16) % 8 == 0 ? 12000.0f : 20.0f, 1.0f, 0.0f);
            peak = std::max (peak, std::abs (m.process (in[i])));
        }
        EXPECT_LT (peak, 100.0f) << mode;
    }
}

TEST (ModelFilter, LimitedModesStayWithinTheirBounds)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noiseSignal (48000, 13, 1.0f);
    for (float cutoff : { 40.0f, 1000.0f, 15000.0f })
    {
        for (int mode : { 0, 1 })
        {
            auto m = makeModel (mode);
            m.setParams (cutoff, 1.0f, 0.0f);
            for (float x : in)
            {
                m.process (x);
                // The bound is on the integrator memories of both cells after each sample, not on
                // the output.
                for (int c = 0; c < 2; ++c)
                {
                    ASSERT_LE (std::abs (m.cell (c).ic1eq), 3.0f) << mode << " " << cutoff;
                    ASSERT_LE (std::abs (m.cell (c).ic2eq), 3.0f) << mode << " " << cutoff;
                }
            }
        }
        for (float drive : { 0.0f, 1.0f })
            for (float y : runWith (18, cutoff, 1.0f, drive, in))
                ASSERT_LE (std::abs (y), 2.0f) << "Cry BP " << cutoff;
    }
}

TEST (ModelFilter, RaveStartsWithoutFeedback)
{
    auto m = makeModel (19);
    m.setParams (2000.0f, 1.0f, 0.5f);
    const float g = std::tan (3.14159265358979f * 2000.0f / 48000.0f);
    const float alpha = g / (1.0f + g);
    const float k = 5.6f, d = 2.5f;
    // Resonance 1 goes with k = 5.6 and drive 0.5 with d = 2.5, so the input stage yields
    // tanh(1.9) / 2.5 = 0.3825. Four one-pole stages with alpha = 0.1163 then leave about 7.0e-5,
    // with no feedback term in the first sample.
    float v = std::tanh ((1.0f + 0.5f * k) * 0.2f * d) / d;
    for (int i = 0; i < 4; ++i)
        v = alpha * v; // every stage starts from a zero state
    EXPECT_NEAR (m.process (0.2f), v, 1.0e-6f);
}
