/*
 * Drives the engine one segment at a time with constant-level sources and checks the mix bus, the
 * stored channel gains and the peak meters. The fixture puts one source in each channel; a test
 * raises the levels it needs, writes channel parameters and calls segment, which overwrites left
 * and right. Gains glide to their new targets over one segment, and engine state persists between
 * calls, so the number and order of segment calls matter. Because the sources are constant, an
 * output sample can be read directly as a sum of level times gain.
 */
#include "RenderFixtures.h"

#include "support/OfflineHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace korvel;

namespace
{
constexpr int kBlock = 512;
const float kRoot2 = std::sqrt (2.0f);

/** Every channel plays a LevelSource at 1 straight into its Output; the master stage is at
    its defaults, so the host output is the mix bus. */
class MixerTest : public ::testing::Test
{
protected:
    MixerTest()
    {
        host.prepare (48000.0, kBlock);
        for (int c = 0; c < kNumChannels; ++c)
        {
            e().graphs[c].clear();
            // Channels start silent, so only those whose level a test raises add to the bus. The
            // fixture keeps the pointer to change the level later and never deletes it.
            sources[c] = test::levelSourceInto (e().graphs[c], 0.0f);
        }
    }

    Engine& e() { return host.engine(); }
    void set (int c, int i, float v) { e().channels[c].params[i] = v; }

    void segment()
    {
        e().processSegment (left.data(), right.data(), kBlock, none, none, 0, transport);
    }

    test::OfflineHost host;
    test::LevelSource* sources[kNumChannels] {};
    Transport transport;
    juce::MidiBuffer none;
    std::vector<float> left = std::vector<float> (kBlock), right = std::vector<float> (kBlock);
};
} // namespace

TEST_F (MixerTest, SwitchesSoloVolumeAndPanSetTheSteadyGains)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Volume gains are 10^(dB / 20), so -59.4 dB gives 10^-2.97, about 0.00107, while -59.5 dB is
    // already off. Mute counts from 0.5 on, but Solo needs more than 0.5, and a soloed channel
    // that is off does not silence the others. Pan keeps the sum of the squared gains at 2: 1 + 1
    // in the centre, 2 + 0 at either end.
    const struct
    {
        const char* name;
        std::vector<std::pair<int, float>> params; // channel 1's, plus channel 0's below
        std::vector<std::pair<int, float>> channel0;
        float left, right;                          // channel 1's gains
    } cases[] = {
        { "defaults", {}, {}, 1.0f, 1.0f },
        { "Volume -59.5 dB is off", { { chan::volume, -59.5f } }, {}, 0.0f, 0.0f },
        { "Volume -59.4 dB plays", { { chan::volume, -59.4f } }, {}, std::pow (10.0f, -2.97f), std::pow (10.0f, -2.97f) },
        { "Volume +6 dB", { { chan::volume, 6.0f } }, {}, std::pow (10.0f, 0.3f), std::pow (10.0f, 0.3f) },
        { "a non-finite Volume is silent", { { chan::volume, inf } }, {}, 0.0f, 0.0f },
        { "Off", { { chan::on, 0.49f } }, {}, 0.0f, 0.0f },
        { "Mute at 0.5", { { chan::mute, 0.5f } }, {}, 0.0f, 0.0f },
        { "Mute below 0.5", { { chan::mute, 0.49f } }, {}, 1.0f, 1.0f },
        { "another channel soloed", {}, { { chan::solo, 1.0f } }, 0.0f, 0.0f },
        { "Solo at 0.5 is not solo", {}, { { chan::solo, 0.5f } }, 1.0f, 1.0f },
        { "a soloed channel that is off", {}, { { chan::solo, 1.0f }, { chan::on, 0.0f } }, 1.0f, 1.0f },
        { "both soloed", { { chan::solo, 1.0f } }, { { chan::solo, 1.0f } }, 1.0f, 1.0f },
        { "Pan -1", { { chan::pan, -1.0f } }, {}, kRoot2, 0.0f },
        { "Pan 1", { { chan::pan, 1.0f } }, {}, 0.0f, kRoot2 },
        { "Pan 2 is Pan 1", { { chan::pan, 2.0f } }, {}, 0.0f, kRoot2 },
        { "a NaN Pan is the centre", { { chan::pan, nan } }, {}, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        // Parameters persist in the engine, so both channels go back to their defaults before a
        // case applies its own changes.
        for (int ch : { 0, 1 })
            for (int i = 0; i < kNumChanParams; ++i)
                set (ch, i, chanParamInfo (i).defaultValue);
        for (auto [i, v] : c.params)
            set (1, i, v);
        for (auto [i, v] : c.channel0)
            set (0, i, v);
        sources[1]->level = 1.0f;
        segment();
        segment(); // the first reaches the targets only at its last sample

        const float tolerance = 1.0e-6f * juce::jmax (1.0f, c.left);
        // A gain still ramping would differ between the first, middle and last sample, so checking
        // all three also proves that it is steady.
        for (int i : { 0, kBlock / 2, kBlock - 1 })
        {
            EXPECT_NEAR (left[(size_t) i], c.left, tolerance) << c.name << " " << i;
            EXPECT_NEAR (right[(size_t) i], c.right, tolerance) << c.name << " " << i;
        }
        // The next segment ramps from these stored gains, so a NaN or infinity left here would
        // spoil the case that follows.
        EXPECT_TRUE (std::isfinite (e().mixGainL[1].load()) && std::isfinite (e().mixGainR[1].load())) << c.name;
    }
}

TEST_F (MixerTest, GainsRampAcrossOneSegmentFromThePreviousTargets)
{
    sources[2]->level = 1.0f;
    const float g0 = std::pow (10.0f, -0.3f);
    set (2, chan::volume, -6.0f);

    // The order matters: each row starts from the gain the row before it ended on.
    const struct
    {
        const char* name;
        float volume; // before the segment
        float from, to;
    } steps[] = {
        { "the first segment after prepare fades in", -6.0f, 0.0f, g0 },
        { "steady", -6.0f, g0, g0 },
        { "0 dB", 0.0f, g0, 1.0f },
        { "-60 dB", -60.0f, 1.0f, 0.0f },
    };
    for (const auto& s : steps)
    {
        set (2, chan::volume, s.volume);
        segment();
        for (int i = 0; i < kBlock; ++i)
        {
            // The first sample has already moved one step and the last one lands on the target.
            // Fading in to 0.501, sample 0 is 0.501 / 512, about 0.00098, and sample 511 is 0.501.
            const float expected = s.from + (s.to - s.from) * (float) (i + 1) / (float) kBlock;
            // The running gain adds a float step per sample; its rounding grows along the segment.
            ASSERT_NEAR (left[(size_t) i], expected, 1.0e-5f) << s.name << " " << i;
            ASSERT_NEAR (right[(size_t) i], expected, 1.0e-5f) << s.name << " " << i;
        }
        EXPECT_FLOAT_EQ (e().mixGainL[2].load(), s.to) << s.name; // the target itself, not the summed steps
    }

    // A second prepare fades in again.
    set (2, chan::volume, 0.0f);
    host.prepare (48000.0, kBlock);
    segment();
    EXPECT_NEAR (left[0], 1.0f / (float) kBlock, 1.0e-7f);
}

TEST_F (MixerTest, ChannelsSumAndMetersArePostFaderPeaksThatOnlyRise)
{
    sources[0]->level = 0.5f;
    sources[3]->level = -0.25f;
    set (0, chan::pan, -1.0f);
    set (3, chan::volume, 6.0f);
    segment();
    segment();

    const float g3 = std::pow (10.0f, 0.3f);
    // Channel 0 gives 0.5 * 1.4142 = 0.7071 and channel 3 gives -0.25 * 1.9953 = -0.4988, so the
    // left sum is about 0.2083. The right side gets channel 3 alone.
    EXPECT_NEAR (left[10], 0.5f * kRoot2 - 0.25f * g3, 1.0e-6f);
    EXPECT_NEAR (right[10], -0.25f * g3, 1.0e-6f);
    EXPECT_NEAR (e().channels[0].peakL.load(), 0.5f * kRoot2, 1.0e-6f);
    EXPECT_EQ (e().channels[0].peakR.load(), 0.0f);
    // The level is negative but the meter holds its magnitude.
    EXPECT_NEAR (e().channels[3].peakL.load(), 0.25f * g3, 1.0e-6f);

    sources[0]->level = 0.1f;
    segment();
    EXPECT_NEAR (e().channels[0].peakL.load(), 0.5f * kRoot2, 1.0e-6f);
    // Writing 0 restarts the peak. Without it the meter would stay at 0.7071, as the quieter
    // segment above shows; after it the next segment can report 0.1414.
    e().channels[0].peakL.exchange (0.0f); // the editor's read
    segment();
    EXPECT_NEAR (e().channels[0].peakL.load(), 0.1f * kRoot2, 1.0e-6f);
}
