/*
 * Drives the engine's master stage alone: the rack inserts in order, then mute, volume, balance
 * and meters. Chain writes a test signal into the mix bus, calls processMaster and keeps both
 * output channels, so each test sets parameters, runs one or more blocks and compares samples with
 * values worked out by hand. A new built-in insert fades in over its first segment and the master
 * gain ramps to its target, which is why several tests run once to settle and measure on the next
 * run. Hosted plug-ins are tried with in-process fakes and with a real VST3 fixture.
 */
#include "FakePlugin.h"
#include "engine/Engine.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace korvel;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kTwoPi = 6.283185307179586;

/** An engine whose mix bus is refilled from the test's signal before each run of the
    master chain (which works on the bus in place). */
struct Chain
{
    // 512 samples are one segment, the length over which the fades and gain ramps in these tests
    // run.
    Chain (int busLength = 512) { e->mixBus.setSize (2, busLength); }

    void fill (float l, float r)
    {
        fill ([l] (int) { return l; }, [r] (int) { return r; });
    }

    void fill (std::function<float (int)> l, std::function<float (int)> r)
    {
        signalL = std::move (l);
        signalR = std::move (r);
    }

    // A negative n means the whole bus. The signal functions get the index within this run,
    // starting at 0 again each time, so a wave does not continue from one run to the next.
    void run (int n = -1)
    {
        for (int i = 0; i < e->mixBus.getNumSamples(); ++i)
        {
            e->mixBus.setSample (0, i, signalL (i));
            e->mixBus.setSample (1, i, signalR (i));
        }
        n = n < 0 ? e->mixBus.getNumSamples() : n;
        // 99 is far from any expected output, so a sample that the chain fails to write stands
        // out.
        left.assign ((size_t) n, 99.0f);
        right.assign ((size_t) n, 99.0f);
        e->processMaster (left.data(), right.data(), n);
    }

    // The rack owns the insert; the reference is good as long as the insert stays in the rack.
    rack::Insert& add (int kind) { return *e->rack.find (e->rack.addBuiltIn (kind)); }

    std::unique_ptr<Engine> e = std::make_unique<Engine>();
    // signalR is initialised from signalL, so their order in this declaration matters.
    std::function<float (int)> signalL = [] (int) { return 0.0f; }, signalR = signalL;
    std::vector<float> left, right;
};

// Expected output of the drive for a constant input. Dividing by tanh (k) maps full scale to full
// scale. At 6 dB k is 0.3 * 1.995 = 0.5986, and 0.5 comes out as about 0.5422.
float drivenDc (float x, float db)
{
    const double k = 0.3 * std::pow (10.0, db / 20.0);
    return (float) (std::tanh (k * x) / std::tanh (k));
}

/** An in-process effect that sends a note every block and counts what it is given. */
struct NoteSender final : juce::AudioPluginInstance
{
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        // Counts before adding its own note, so heard rises only for events that were already in
        // the buffer.
        heard += midi.getNumEvents();
        ++blocks;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    }
    bool producesMidi() const override { return true; }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Sender"; }
    const juce::String getName() const override { return "Sender"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    int heard = 0, blocks = 0;
};
} // namespace

TEST (MasterChain, NewDriveFadesInOverItsFirstSegmentThenFollowsItsOnFlag)
{
    Chain c;
    auto& drive = c.add (inserts::drive);
    c.fill (0.5f, 0.5f);
    c.run();
    const float processed = drivenDc (0.5f, 6.0f);
    EXPECT_NEAR (processed - 0.5f, 0.0422422f, 1.0e-6f);
    // The dry signal is mixed over to the driven one in a straight line, starting at 1/512 on
    // sample 0 and reaching the full effect on sample 511.
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (c.left[(size_t) i], 0.5f + (processed - 0.5f) * (float) (i + 1) / 512.0f, 1.0e-6f) << i;
    EXPECT_NEAR (c.right[511], 0.5422422f, 1.0e-6f);
    EXPECT_TRUE (drive.fx->effects->driveActive);
    EXPECT_FALSE (drive.fx->effects->limiterActive); // the idle limiter faded out once
    EXPECT_FALSE (drive.fx->effects->snapNext);

    // Only a new insert fades. Switching an existing one off or on takes effect from the first
    // sample of the next run.
    drive.on.store (false);
    c.run();
    EXPECT_EQ (c.left[0], 0.5f);
    EXPECT_EQ (c.left[511], 0.5f);

    drive.on.store (true);
    c.run();
    EXPECT_NEAR (c.left[0], processed, 1.0e-6f);
    EXPECT_NEAR (c.left[300], processed, 1.0e-6f);
}

TEST (MasterChain, ParametersArePushedOnlyWhenTheyChange)
{
    Chain c;
    auto& drive = c.add (inserts::drive);
    auto& settings = drive.fx->effects->settings;
    c.run();
    const int version = settings.version.load();
    // Slot 59 receives the drive amount, here its default of 6 dB.
    EXPECT_EQ (settings[59], 6.0f);
    c.run();
    EXPECT_EQ (settings.version.load(), version);

    drive.fx->params[0].store (30.0f); // clamped on its way in
    c.run();
    EXPECT_EQ (settings[59], 24.0f);
    EXPECT_EQ (settings.version.load(), version + 1);
    // The value remembered for comparison is the raw 30, not the clamped 24. If 24 were kept, the
    // parameter would look changed on every run and be pushed each time.
    EXPECT_EQ (drive.fx->effects->pushedParams[0], 30.0f);
}

TEST (MasterChain, SectionsProcessOnlyWhatTheWorkBuffersHold)
{
    Chain c (1024);
    c.add (inserts::drive);
    c.fill (0.5f, 0.5f);
    c.run();
    c.run();
    EXPECT_NEAR (c.left[100], drivenDc (0.5f, 6.0f), 1.0e-6f);
    // The bus is longer than the insert's work buffers. Sample 100 is driven, while sample 600
    // lies past their end and passes unchanged.
    EXPECT_EQ (c.left[600], 0.5f);
}

TEST (MasterChain, BusyRackSkipsEveryInsertButNotTheMasterStage)
{
    Chain c;
    auto& limiter = c.add (inserts::limiter);
    limiter.fx->params[0].store (12.0f);
    c.fill (1.5f, -1.5f);
    c.run();
    // 0.8912509 is -1 dB, the limiter's ceiling. The input of 1.5 is driven by another 12 dB and
    // still has to stay below it.
    EXPECT_LE (std::abs (c.left[511]), 0.8912509f);

    c.e->master[mst::volume].store (-6.0f);
    // Holding the lock stands for another thread changing the rack. The audio side must not wait
    // for it, so the run goes on without the inserts.
    c.e->rack.lock.enter();
    c.run();
    c.e->rack.lock.exit();
    // 1.5 at -6 dB is about 0.752, the plain volume gain with no limiting. The last sample is used
    // because the gain ramp ends there.
    EXPECT_NEAR (c.left[511], 1.5f * std::pow (10.0f, -0.3f), 1.0e-5f);
    EXPECT_NEAR (c.right[511], -1.5f * std::pow (10.0f, -0.3f), 1.0e-5f);
}

TEST (MasterChain, MasterStageGains)
{
    struct Case
    {
        float mute, volume, balance;
        float gainL, gainR;
    };
    const float minus6 = std::pow (10.0f, -0.3f);
    // Mute acts above 0.5, so 0.5 itself still passes. A volume near the bottom or one that is not
    // finite gives silence. Balance only lowers the far side: 0.5 halves the left and leaves the
    // right alone, -3 is held at -1, and a balance that is not a number counts as centre.
    const Case cases[] = {
        { 0.5f, 0.0f, 0.0f, 1.0f, 1.0f },          { 0.51f, 0.0f, 0.0f, 0.0f, 0.0f },
        { 0.0f, -59.5f, 0.0f, 0.0f, 0.0f },        { 0.0f, -6.0f, 0.0f, minus6, minus6 },
        { 0.0f, 0.0f, 0.5f, 0.5f, 1.0f },          { 0.0f, -6.0f, -1.0f, minus6, 0.0f },
        { 0.0f, 0.0f, -3.0f, 1.0f, 0.0f },         { 0.0f, kNaN, 0.0f, 0.0f, 0.0f },
        { 0.0f, kInf, 0.0f, 0.0f, 0.0f },          { 0.0f, 0.0f, kNaN, 1.0f, 1.0f },
    };
    for (const auto& k : cases)
    {
        Chain c;
        c.e->master[mst::mute].store (k.mute);
        c.e->master[mst::volume].store (k.volume);
        c.e->master[mst::pan].store (k.balance);
        c.fill (0.5f, -0.25f);
        c.run();
        // The first run ramps from unity to the new gain. After the second the gain is steady, so
        // the first and the last sample must agree.
        c.run();
        const auto label = testing::Message() << k.mute << " " << k.volume << " " << k.balance;
        for (int i : { 0, 511 })
        {
            EXPECT_NEAR (c.left[(size_t) i], 0.5f * k.gainL, 1.0e-6f) << label;
            EXPECT_NEAR (c.right[(size_t) i], -0.25f * k.gainR, 1.0e-6f) << label;
        }
        EXPECT_EQ (c.e->masterGain[0], k.gainL) << label;
        // The gain is carried over into the next ramp, so a value that is not finite would spoil
        // every later block.
        EXPECT_TRUE (std::isfinite (c.e->masterGain[1])) << label;
    }
}

TEST (MasterChain, MasterGainRampsAcrossTheSegmentAndRaisesTheMeters)
{
    Chain c;
    c.fill (0.8f, -0.4f);
    c.e->master[mst::volume].store (-60.0f);
    c.run();
    // The gain falls from 1 to 0: sample 255 has the factor 1 - 256/512, which gives 0.4, and
    // sample 511 is silent.
    for (int i : { 0, 255, 510, 511 })
        EXPECT_NEAR (c.left[(size_t) i], 0.8f * (1.0f - (float) (i + 1) / 512.0f), 1.0e-5f) << i;
    // The meter reads the level after the gain. The loudest sample is the first, already lowered
    // by 1/512.
    EXPECT_NEAR (c.e->masterPeakL.load(), 0.8f * (511.0f / 512.0f), 1.0e-5f);
    EXPECT_NEAR (c.e->masterPeakR.load(), 0.4f * (511.0f / 512.0f), 1.0e-5f);

    c.e->masterPeakL.store (2.0f);
    c.e->master[mst::volume].store (0.0f);
    c.run();
    EXPECT_EQ (c.e->masterPeakL.load(), 2.0f); // raised only by a larger value
}

TEST (MasterChain, CorrelationAndScopeOfTheWidthWindow)
{
    struct Case
    {
        const char* what;
        float rightScale, leftScale;
        float correlation;
    };
    // Silence has no energy to divide by and is shown as 1, like identical channels. One silent
    // side gives 0.
    const Case cases[] = {
        { "identical", 1.0f, 1.0f, 1.0f }, { "opposite", -1.0f, 1.0f, -1.0f },
        { "left only", 0.0f, 1.0f, 0.0f }, { "silence", 0.0f, 0.0f, 1.0f },
    };
    for (const auto& k : cases)
    {
        Chain c;
        auto& limiter = c.add (inserts::limiter);
        const auto wave = [] (int i) { return 0.3f * (float) std::sin (kTwoPi * 440.0 * i / 48000.0); };
        c.fill ([&] (int i) { return k.leftScale * wave (i); }, [&] (int i) { return k.rightScale * wave (i); });
        c.run();
        c.run();
        auto& e = *limiter.fx->effects;
        EXPECT_NEAR (e.correlation.load(), k.correlation, 1.0e-5f) << k.what;
        EXPECT_EQ (e.scopeIndex.load(), 256) << k.what; // every fourth of 1024 samples
        // The 256th scope point comes from the last sample of the second run, index 511. Mid is
        // half the sum and side half the difference.
        const float l = k.leftScale * wave (511), r = k.rightScale * wave (511); // the last write
        EXPECT_NEAR (e.scopeMid[255].load(), (l + r) * 0.5f, 1.0e-6f) << k.what;
        EXPECT_NEAR (e.scopeSide[255].load(), (l - r) * 0.5f, 1.0e-6f) << k.what;
    }
}

TEST (MasterChain, BypassedLimiterShowsTheLevelPassingIt)
{
    Chain c;
    auto& width = c.add (inserts::width);
    auto& e = *width.fx->effects;
    c.fill (0.25f, 0.25f);
    c.run(); // the limiter fades out here
    // Puts stale readings in place that only the bypassed path can correct: the reduction must
    // return to 0 and the level must show the signal passing by, about -12 dB for 0.25.
    e.reductionDb = 5.0f;
    e.levelPeak.store (-100.0f);
    c.run();
    EXPECT_EQ (e.reductionDb, 0.0f);
    EXPECT_NEAR (e.levelPeak.load(), 20.0f * std::log10 (0.25f), 1.0e-4f);
}

TEST (MasterChain, AddMasterPluginRefusesMissingPluginsAndANinthInsert)
{
    Chain c;
    std::unique_ptr<rack::Hosted> none;
    EXPECT_EQ (c.e->addMasterPlugin (std::move (none)), 0);
    auto empty = test::fakePlugin();
    empty->instance.reset();
    // A return of 0 means refused, since ids start at 1. An entry without an instance is turned
    // down before ownership is taken.
    EXPECT_EQ (c.e->addMasterPlugin (std::move (empty)), 0);
    EXPECT_NE (empty, nullptr); // still the caller's

    // The scratch buffer of a plug-in is sized when it is added, so the block size has to be set
    // first.
    c.e->blockSize = 256;
    auto first = test::fakePlugin();
    // Kept because the owning pointer is given away in the next call; the rack holds the instance
    // from then on.
    auto* instance = first->instance.get();
    EXPECT_EQ (c.e->addMasterPlugin (std::move (first)), 1);
    EXPECT_EQ (instance->getPlayHead(), &c.e->playHead);
    EXPECT_EQ (c.e->rack.find (1)->plugin->scratch.getNumSamples(), 256);
    EXPECT_EQ (c.e->rack.find (1)->type, 1);
    for (int i = 2; i <= 8; ++i)
        c.e->rack.addBuiltIn (inserts::phaser);

    bool destroyed = false;
    auto ninth = test::fakePlugin (0, [&] { destroyed = true; });
    // Unlike the empty entry above, a plug-in refused for lack of room is destroyed and not handed
    // back.
    EXPECT_EQ (c.e->addMasterPlugin (std::move (ninth)), 0);
    EXPECT_TRUE (destroyed);
    EXPECT_EQ (c.e->rack.inserts.size(), 8u);
    // Eight inserts used ids 1 to 8. The refused ninth took none.
    EXPECT_EQ (c.e->rack.nextId, 9);
}

TEST (MasterChain, HostedEffectNeverHearsItsOwnNotes)
{
    Chain c;
    auto sender = std::make_unique<NoteSender>();
    // The rack owns the sender after the next line. This pointer stays good while the chain lives.
    auto* probe = sender.get();
    ASSERT_EQ (c.e->addMasterPlugin (std::make_unique<rack::Hosted> (std::move (sender), juce::File ("/fake/Sender.vst3"), "Sender")), 1);
    for (int s = 0; s < 4; ++s)
        c.run();
    EXPECT_EQ (probe->blocks, 4);
    // The sender adds a note in each of the 4 blocks. Had one been left in the buffer for the
    // following run, the count would be above 0.
    EXPECT_EQ (probe->heard, 0);
}

TEST (MasterChain, Vst3FixtureRunsAsAnInsert)
{
    const auto bundle = juce::File ("~/.vst3/FixtureDelay.vst3");
    bundle.getParentDirectory().createDirectory();
    // The bundle is copied only if it is not there yet, so an earlier copy is used again.
    if (! bundle.isDirectory())
    {
        ASSERT_TRUE (juce::File (KORVEL_FIXTURE_DIR).getChildFile ("FixtureDelay.vst3").copyDirectoryTo (bundle));
    }

    std::unique_ptr<rack::Hosted> loaded;
    bool done = false;
    rack::loadPlugin ({ bundle, {} }, 48000.0, 512, false, [&] (std::unique_ptr<rack::Hosted> h, const juce::String&)
    {
        loaded = std::move (h);
        done = true;
    });
    // The callback writes to the two locals above, so the test waits for it before going on.
    ASSERT_TRUE (test::pumpUntil ([&] { return done; }, 20000));
    ASSERT_NE (loaded, nullptr);

    Chain c;
    ASSERT_EQ (c.e->addMasterPlugin (std::move (loaded)), 1);
    // The fixture sends a note every block and goes silent after any block that heard MIDI.
    c.fill ([] (int i) { return i == 10 ? 1.0f : 0.0f; }, [] (int i) { return i == 20 ? -1.0f : 0.0f; });
    for (int s = 0; s < 3; ++s)
    {
        c.run();
        // Both impulses come back 64 samples later at half level: from 10 to 74 on the left and
        // from 20 to 84 on the right. The later runs would be silent if the fixture had heard its
        // own note.
        EXPECT_NEAR (c.left[74], 0.5f, 1.0e-6f) << s;
        EXPECT_NEAR (c.right[84], -0.5f, 1.0e-6f) << s;
        // No dry signal is mixed in, so the place of the original impulse stays empty.
        EXPECT_EQ (c.left[10], 0.0f) << s;
    }
}
