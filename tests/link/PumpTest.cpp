/*
 * Checks what a waiting link code does once pumpLinks() runs: it moves a parameter of a hosted
 * plug-in, or turns an insert or node on or off. The fixture loads the same test plug-in twice,
 * into the master rack and into a node of channel 2. The first three tests go through pumpCode(),
 * which links a target, stores a code in its slot and pumps once. The last one calls the look-ups
 * from slot to plug-in and back directly.
 */
#include "support/Fixtures.h"
#include "support/Messages.h"
#include "support/OfflineHost.h"
#include "link/PluginLookup.h"
#include "TargetPrint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvel;
using link::Target;

namespace
{
// Loading ends in a callback, so this pumps messages until done is set or the time is up. The
// result is null if no plug-in came.
std::unique_ptr<rack::Hosted> loadFixture()
{
    std::unique_ptr<rack::Hosted> plugin;
    bool done = false;
    rack::loadPlugin ({ test::installFixture ("FixtureDelay"), {} }, 48000.0, 512, false, [&] (std::unique_ptr<rack::Hosted> h, const juce::String&)
    {
        plugin = std::move (h);
        done = true;
    });
    test::pumpUntil ([&] { return done; }, 20000);
    return plugin;
}

// Gestures and values go into one list as text, so a test can check their order as well.
struct Recorder : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float v) override { events.push_back ("value " + std::to_string (v)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    std::vector<std::string> events;
};

/** A processor with the fixture as master insert 4 (after the three seeded built-ins) and in
    a VST FX node of channel 2. */
class LinkPumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto forMaster = loadFixture();
        ASSERT_NE (forMaster, nullptr);
        masterName = forMaster->name;
        // Targets count inserts from 1. With three already there, the new one is insert 4 in a
        // target and index 3 in the vector.
        ASSERT_EQ (e().rack.inserts.size(), 3u);
        ASSERT_GT (e().addMasterPlugin (std::move (forMaster)), 0);

        auto* node = e().graphs[1].addNode (graph::vstfx, {}, true);
        ASSERT_NE (node, nullptr);
        uid = node->uid;
        e().graphs[1].setPlugin (uid, loadFixture());
        ASSERT_NE (node->plugin, nullptr);
    }

    Engine& e() { return host.engine(); }
    juce::AudioProcessorParameter& masterParam (int i) { return *e().rack.inserts[3]->plugin->instance->getParameters()[i]; }

    /** Links cc 1 to target as a knob, hands its slot code and pumps. */
    void pumpCode (const Target& target, int code)
    {
        // The source is the same in each call, so the new link replaces the one from the call
        // before.
        const int slot = e().links.assign ({ 2, 0, 1 }, target, link::knob);
        ASSERT_GE (slot, 0);
        e().links.slots[slot].pending = code;
        host.proc().pumpLinks();
        EXPECT_EQ (e().links.slots[slot].pending.load(), -1);
    }

    test::OfflineHost host;
    juce::String masterName;
    int uid = 0;
};
} // namespace

TEST_F (LinkPumpTest, PluginParameterMovesInsideAGesture)
{
    Recorder recorder;
    masterParam (0).addListener (&recorder);
    pumpCode ({ Target::pluginParam, 8, 4, 0 }, 127);
    // The recorder is a local and the parameter outlives it, so it has to be removed here.
    masterParam (0).removeListener (&recorder);

    EXPECT_EQ (recorder.events, (std::vector<std::string> { "begin", "value " + std::to_string (1.0f), "end" }));
    EXPECT_EQ (masterParam (0).getValue(), 1.0f);
}

// The rows share one plug-in and build on each other: 1000 turns the switch on from the 0 left by
// the row before, and rows that must do nothing expect the last value of parameter 0. For the
// choices, 128 values make four bands of 32, so 40 falls in the second, index 1 of 3, which is
// 1/3.
TEST_F (LinkPumpTest, CodesSetSwitchesChoicesAndSmoothParameters)
{
    const struct
    {
        int param;
        juce::String name;
        int code;
        float value;
    } cases[] = {
        { 1, {}, 64, 1.0f },      // a VST3 switch reports 2 steps, not boolean: on from 64
        { 1, {}, 63, 0.0f },
        { 1, {}, 1000, 1.0f },
        { 1, {}, 1002, 0.0f },
        { 2, {}, 40, 1.0f / 3.0f }, // four choices share the 128 values
        { 2, {}, 127, 1.0f },
        { 0, {}, 0, 0.0f },
        { 0, {}, 1001, 1.0f },
        { 0, "Another Plugin", 0, 1.0f }, // another plug-in's link does nothing
        { 0, "", 64, 64.0f / 127.0f },
        { 99, "", 0, 64.0f / 127.0f },    // a parameter the plug-in lacks
    };

    for (const auto& c : cases)
    {
        pumpCode ({ Target::pluginParam, 8, 4, c.param, c.name }, c.code);
        EXPECT_NEAR (masterParam (c.param == 99 ? 0 : c.param).getValue(), c.value, 1.0e-5f) << c.param << " " << c.code;
    }

    pumpCode ({ Target::pluginParam, 8, 4, 0, masterName }, 0);
    EXPECT_EQ (masterParam (0).getValue(), 0.0f);
}

TEST_F (LinkPumpTest, OnOffCodesReachInsertsAndNodes)
{
    auto& insertOn = e().rack.inserts[3]->on;
    auto& nodeOn = e().graphs[1].find (uid)->on;

    pumpCode ({ Target::pluginOn, 8, 4 }, 1000);
    EXPECT_FALSE (insertOn.load());
    pumpCode ({ Target::pluginOn, 8, 4 }, 64);
    EXPECT_TRUE (insertOn.load());
    pumpCode ({ Target::pluginOn, 8, 4 }, 1002);
    EXPECT_FALSE (insertOn.load());

    pumpCode ({ Target::pluginOn, 1, uid }, 63);
    EXPECT_FALSE (nodeOn.load());
    pumpCode ({ Target::pluginOn, 1, uid }, 1001);
    EXPECT_TRUE (nodeOn.load());

    // A built-in insert is no plug-in: its switch stays.
    pumpCode ({ Target::pluginOn, 8, 1 }, 1000);
    EXPECT_FALSE (e().rack.inserts[0]->on.load()); // the seeded inserts start off
}

TEST_F (LinkPumpTest, LookUpsFindOnlyLoadedPlugins)
{
    auto* master = e().rack.inserts[3]->plugin.get();
    auto* node = e().graphs[1].find (uid)->plugin.get();

    {
        // A hosted insert whose plug-in did not come back.
        auto placeholder = std::make_unique<rack::Insert>();
        placeholder->type = 1;
        // The lock covers the push_back and ends with this block, before the look-ups run.
        const juce::SpinLock::ScopedLockType sl (e().rack.lock);
        e().rack.inserts.push_back (std::move (placeholder));
    }

    // On the master, slots count from 1, so with five inserts 0 and 6 are out of range. On a
    // channel the slot is the node's uid. An empty name matches whichever plug-in is there.
    EXPECT_EQ (link::findPlugin (e(), 8, 4, {}), master);
    EXPECT_EQ (link::findPlugin (e(), 8, 4, masterName), master);
    EXPECT_EQ (link::findPlugin (e(), 8, 4, "Other"), nullptr);
    EXPECT_EQ (link::findPlugin (e(), 8, 1, {}), nullptr); // built-in
    EXPECT_EQ (link::findPlugin (e(), 8, 5, {}), nullptr); // placeholder
    EXPECT_EQ (link::findPlugin (e(), 8, 0, {}), nullptr);
    EXPECT_EQ (link::findPlugin (e(), 8, 6, {}), nullptr);
    EXPECT_EQ (link::findPlugin (e(), 1, uid, {}), node);
    EXPECT_EQ (link::findPlugin (e(), 1, uid + 1, {}), nullptr);
    EXPECT_EQ (link::findPlugin (e(), 9, uid, {}), nullptr);

    EXPECT_EQ (link::slotOf (e(), 8, master->instance.get()), 4);
    EXPECT_EQ (link::slotOf (e(), 1, node->instance.get()), uid);
    EXPECT_EQ (link::slotOf (e(), 0, node->instance.get()), -1);
    EXPECT_EQ (link::slotOf (e(), 8, nullptr), -1); // never the placeholder
    EXPECT_EQ (link::slotOf (e(), 1, nullptr), -1);
}
