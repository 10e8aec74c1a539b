/*
 * Checks how a node stores, limits, names and looks up its parameters, for built-in types and for
 * a hosted plug-in. Built-in nodes copy their start values from the static tables and follow each
 * row's range and rounding. Hosted nodes take their parameter list from the loaded plug-in
 * instead, and identify parameters by index. The last test loads a real fixture bundle
 * asynchronously and moves it into a node before using the same calls on it.
 */
#include "engine/Node.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>

using namespace korvel;
using namespace korvel::graph;

namespace
{
const juce::File fixtures (KORVEL_FIXTURE_DIR);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

enum class Op { none, set, setNorm };

struct ValueCase
{
    const char* what;
    int type;
    // Picks the start values: true takes each row's rest value, as for a node the user adds, and
    // false takes its init value.
    bool fresh;
    int param;
    Op op;
    float input;
    float expected;
};
} // namespace

TEST (Node, ValueLawOfBuiltInParameters)
{
    // Whole-number rows round and then stay within their range, so a norm of 0.5 that falls on 6.5
    // or 18.5 stores 7 or 19. NaN leaves the old value in place, while infinities clamp to the
    // nearest end.
    const ValueCase cases[] = {
        { "filter cut, user-added", filter, true, 1, Op::none, 0, 1500.0f },
        { "filter res, user-added", filter, true, 2, Op::none, 0, 0.35f },
        { "filter cut, default graph", filter, false, 1, Op::none, 0, 20000.0f },
        { "filter res, default graph", filter, false, 2, Op::none, 0, 0.2f },
        { "gate steps rounds", gate, false, 4, Op::set, 48059.4f, 48059.0f },
        { "gate steps clamps high", gate, false, 4, Op::set, 70000.0f, 65535.0f },
        { "gate steps clamps low", gate, false, 4, Op::set, -3.0f, 0.0f },
        { "switch below half", delay, false, 0, Op::set, 0.49f, 0.0f },
        { "switch at half", delay, true, 0, Op::set, 0.5f, 1.0f },
        { "cut from norm 0.5", filter, true, 1, Op::setNorm, 0.5f, 1268.75f },
        { "delay note, half rounds up", delay, true, 1, Op::setNorm, 0.5f, 7.0f },
        { "filter type, half rounds up", filter, true, 0, Op::setNorm, 0.5f, 19.0f },
        { "NaN set stores nothing", filter, true, 1, Op::set, kNaN, 1500.0f },
        { "NaN setNorm stores nothing", filter, true, 1, Op::setNorm, kNaN, 1500.0f },
        { "+inf clamps", filter, true, 1, Op::set, kInf, 20000.0f },
        { "-inf clamps", filter, true, 1, Op::set, -kInf, 20.0f },
        { "norm above 1 clamps", filter, true, 1, Op::setNorm, 3.0f, 20000.0f },
        { "index beyond the table", filter, true, 9, Op::set, 5.0f, 0.0f },
        { "Output has no parameters", output, true, 0, Op::set, 5.0f, 0.0f },
    };
    for (auto& c : cases)
    {
        // A new node for each case keeps a stored value from reaching the next one; the NaN cases
        // rely on reading the untouched start value.
        Node n (1, c.type, c.fresh);
        if (c.op == Op::set)
            n.set (c.param, c.input);
        else if (c.op == Op::setNorm)
            n.setNorm (c.param, c.input);
        EXPECT_FLOAT_EQ (n.get (c.param), c.expected) << c.what;
    }

    Node f (1, filter, true);
    // Cut follows a fourth-power curve: 20 + 19980 * 0.5^4 = 1268.75, and getNorm has to undo it.
    const std::pair<float, float> norms[] = { { 20.0f, 0.0f }, { 20000.0f, 1.0f }, { 1268.75f, 0.5f } };
    for (auto [value, norm] : norms)
    {
        f.set (1, value);
        EXPECT_NEAR (f.getNorm (1), norm, 1e-6f) << value;
    }
}

TEST (Node, TablesHoldTheirRowsAndAreCopiedIntoNewNodes)
{
    // In type order. The 36 are four Dyn EQ bands of nine rows, and the 16 are eight key channels
    // with two rows each.
    const int counts[numTypes] = { 0, 0, 12, 9, 5, 6, 5, 6, 36, 4, 6, 2, 16, 0, 0 };
    for (int type = 0; type < numTypes; ++type)
    {
        // This has to stop the test on a mismatch, because the loop below dereferences the row
        // pointer for each index under the count.
        ASSERT_EQ (builtInCount (type), counts[type]) << type;
        EXPECT_EQ (builtInParam (type, counts[type]), nullptr);
        EXPECT_EQ (builtInParam (type, -1), nullptr);
        Node fresh (1, type, true), init (2, type, false);
        EXPECT_EQ (fresh.numParams(), counts[type]);
        std::set<std::string> ids;
        for (int i = 0; i < counts[type]; ++i)
        {
            const auto& r = *builtInParam (type, i);
            // Ids must be unique within a type, or paramFromId could not lead back to the same
            // index.
            EXPECT_TRUE (ids.insert (r.id).second) << r.id;
            EXPECT_EQ (fresh.paramFromId (r.id), i);
            EXPECT_FLOAT_EQ (fresh.get (i), r.rest);
            EXPECT_FLOAT_EQ (init.get (i), r.init);
            EXPECT_LE (r.min, r.init);
            EXPECT_LE (r.init, r.max);
        }
        for (int i = counts[type]; i < kNumNodeParams; ++i)
            EXPECT_EQ (fresh.get (i), 0.0f);
    }
    // -1 and 15 lie just outside the valid types, 0 to 14.
    for (int type : { -1, 15 })
    {
        EXPECT_STREQ (typeId (type), "");
        EXPECT_STREQ (typeName (type), "");
        EXPECT_EQ (builtInParam (type, 0), nullptr);
    }
    EXPECT_STREQ (typeId (scout), "scout");
    EXPECT_STREQ (typeName (gate), "Trance Gate");

    // The band rows of the Dyn EQ are named by band, with per-band values.
    const auto& thresh3 = *builtInParam (dyneq, 9 * 2 + 5);
    // Index 9 * 2 + 5 = 23 is the sixth row of the third band; 9 * 3 + 8 = 35 below is the last
    // row of the fourth.
    EXPECT_STREQ (thresh3.id, "b3Thresh");
    EXPECT_STREQ (thresh3.name, "Point 3 Threshold");
    EXPECT_FLOAT_EQ (thresh3.init, -40.0f);
    EXPECT_FLOAT_EQ (builtInParam (dyneq, 9 * 3 + 8)->rest, 220.0f);
    EXPECT_STREQ (builtInParam (key, 15)->name, "Ch 8 Gain");
}

TEST (Node, PlacesIdsAndTitles)
{
    // places gives the number of discrete positions, or 0 for a row treated as continuous. Gate
    // row 4 counts as continuous although it stores whole numbers up to 65535.
    EXPECT_EQ (Node (1, vowel, true).places (2), 13);
    EXPECT_EQ (Node (1, reverb, true).places (5), 0);
    EXPECT_EQ (Node (1, feedback, true).places (1), 2);
    EXPECT_EQ (Node (1, gate, true).places (4), 0);

    // Hosted types read the id as a plain decimal index, and built-in types need an exact match
    // with a table id. 4294967308 is 2^32 + 12, so a parser that wrapped at 32 bits would wrongly
    // return 12.
    const struct { int type; const char* id; int expected; } ids[] = {
        { vstfx, "12", 12 }, { vstfx, "1a", -1 }, { vstfx, "", -1 }, { vsti, "0", 0 },
        { vsti, "2147483647", INT_MAX }, { vsti, "2147483648", -1 }, { vsti, "4294967308", -1 },
        { vstfx, "-1", -1 }, { output, "0", -1 }, { scout, "", -1 },
        { filter, "cut", 1 }, { filter, "Cut", -1 }, { filter, "1", -1 },
    };
    for (auto& c : ids)
        EXPECT_EQ (Node (1, c.type, true).paramFromId (c.id), c.expected) << c.type << " " << c.id;

    Node vst (1, vsti, false);
    EXPECT_EQ (vst.numParams(), 0);
    EXPECT_EQ (vst.title(), "VSTi");
    EXPECT_EQ (vst.paramId (0), "");
    vst.name = "Lost Synth"; // the set named a plug-in that was not found
    EXPECT_EQ (vst.title(), "Lost Synth");
    Node rev (1, reverb, false);
    rev.name = "ignored";
    EXPECT_EQ (rev.title(), "Reverb");
    EXPECT_EQ (rev.paramName (4), "Pre-delay");
    EXPECT_EQ (rev.paramId (4), "pre");
    EXPECT_FLOAT_EQ (rev.restValue (5), 0.3f);
}

TEST (Node, HostedParametersUseThePluginsList)
{
    // The bundle is copied to the user's own VST3 folder and loaded from there, so this test
    // writes outside the build tree.
    const auto bundle = juce::File ("~/.vst3/FixtureDelay.vst3");
    bundle.getParentDirectory().createDirectory();
    ASSERT_TRUE (fixtures.getChildFile ("FixtureDelay.vst3").copyDirectoryTo (bundle));

    std::unique_ptr<rack::Hosted> hosted;
    // Kept apart from hosted because a failed load also calls back, with a null pointer. The
    // callback writes to these locals, so the test has to wait for it before going on.
    bool done = false;
    rack::loadPlugin ({ bundle, {} }, 48000.0, 512, false, [&] (std::unique_ptr<rack::Hosted> h, const juce::String&)
    {
        hosted = std::move (h);
        done = true;
    });
    ASSERT_TRUE (test::pumpUntil ([&] { return done; }, 20000));
    ASSERT_NE (hosted, nullptr);

    Node n (1, vstfx, true);
    n.plugin = std::move (hosted);
    auto& list = n.plugin->instance->getParameters();
    ASSERT_EQ (n.numParams(), list.size()); // the VST3 wrapper may add Bypass and controller parameters
    // Looked up by name, since parameters added by the wrapper make fixed indices unreliable.
    int gain = -1, toggle = -1, mode = -1;
    for (int i = 0; i < list.size(); ++i)
    {
        const auto name = list[i]->getName (100);
        gain = name == "Gain" ? i : gain;
        toggle = name == "Switch" ? i : toggle;
        mode = name == "Mode" ? i : mode;
    }
    ASSERT_TRUE (gain >= 0 && toggle >= 0 && mode >= 0);

    EXPECT_EQ (n.places (mode), 4);
    EXPECT_EQ (n.places (toggle), 2);
    EXPECT_EQ (n.places (gain), 0);
    EXPECT_EQ (n.paramName (gain), "Gain");
    EXPECT_EQ (n.paramId (gain), juce::String (gain));
    EXPECT_NEAR (n.restValue (gain), 0.5f, 1e-6f);
    EXPECT_EQ (n.title(), "Fixture Delay");

    // Hosted values run from 0 to 1, so value and norm are the same number. Each NaN write is
    // checked against the value stored just before it, which makes the order of these steps
    // matter.
    n.set (gain, 0.25f);
    EXPECT_NEAR (n.get (gain), 0.25f, 1e-6f);
    n.set (gain, kNaN);
    EXPECT_NEAR (n.get (gain), 0.25f, 1e-6f);
    n.set (gain, 7.0f);
    EXPECT_NEAR (n.get (gain), 1.0f, 1e-6f);
    n.setNorm (gain, 0.75f);
    EXPECT_NEAR (n.getNorm (gain), 0.75f, 1e-6f);
    n.setNorm (gain, kNaN);
    EXPECT_NEAR (n.get (gain), 0.75f, 1e-6f);

    // An index outside the list takes the otherwise branch.
    EXPECT_EQ (n.get (list.size()), 0.0f);
    EXPECT_EQ (n.paramName (list.size()), "");
    // The id is only parsed, not checked against the size of the list.
    EXPECT_EQ (n.paramFromId ("12"), 12);
}
