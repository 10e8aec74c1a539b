/*
 * Checks how a macro's target is packed into one int, how default targets are chosen for a graph,
 * and how a code is turned back into a node, a label and a parameter change. A code of 0 means no
 * target; bit 29 marks a channel parameter and bit 30 a node parameter, with the node's uid above
 * the low 13 bits and the parameter index in them. Codes hold uids and not pointers, so a code can
 * outlive its node, and each use looks the node up again.
 */
#include "engine/Engine.h"
#include "engine/Macros.h"

#include <gtest/gtest.h>

#include <memory>

using namespace korvel;
using namespace korvel::graph;

namespace
{
// Labels in macro order, so the position in the result is the index of the macro.
std::vector<juce::String> labels (const Graph& g)
{
    std::vector<juce::String> names;
    for (int code : macros::defaultsFor (g))
        names.push_back (macros::shortName (g, code));
    return names;
}

int paramIndex (const Node& node, const char* id) { return node.paramFromId (id); }
} // namespace

TEST (Macros, FactoryGraphGetsTheNineDefaultTargetsAndLabels)
{
    auto engine = std::make_unique<Engine>();
    const auto& g = engine->graphs[4];
    EXPECT_EQ (labels (g), (std::vector<juce::String> { "Octave", "Cutoff", "Resonance", "Vowel", "Drive",
                                                         "Trance Gate", "Delay", "Delay FB", "Reverb" }));

    const auto codes = macros::defaultsFor (g);
    // 536870913 is 2^29 + 1: the channel flag plus parameter 1, which is Octave. The remaining
    // eight defaults are node codes.
    EXPECT_EQ (codes[0], 536870913);
    const struct
    {
        int macro, type;
        const char* id;
    } rows[] = {
        { 1, filter, "cut" }, { 2, filter, "res" }, { 3, vowel, "mix" }, { 4, saturator, "drive" },
        { 5, gate, "depth" }, { 6, delay, "mix" }, { 7, delay, "fb" }, { 8, reverb, "mix" },
    };
    for (const auto& r : rows)
    {
        const Node* node = nullptr;
        for (auto& n : g.nodes)
            if (n->type == r.type)
                node = n.get();
        ASSERT_NE (node, nullptr);
        EXPECT_EQ (codes[(size_t) r.macro], (1 << 30) + node->uid * 8192 + paramIndex (*node, r.id)) << r.id;
        EXPECT_EQ (macros::nodeFor (g, codes[(size_t) r.macro]), node) << r.id;
    }

    // resetMacros stores them and centres every macro.
    engine->channels[4].macros[3].target = 0;
    // Moves one macro off its default target and position, so that the reset has something to
    // undo.
    engine->channels[4].macros[3].value = 0.9f;
    engine->resetMacros (4);
    for (int m = 0; m < kNumMacros; ++m)
    {
        EXPECT_EQ (engine->channels[4].macros[m].target.load(), codes[(size_t) m]);
        EXPECT_EQ (engine->channels[4].macros[m].value.load(), 0.5f);
    }
}

TEST (Macros, DefaultsTakeTheLeftmostNodeTheEarlierOnATie)
{
    // Only x decides. With 100 and 40 the second filter wins although it was added later; with 40
    // and 40 the first one stays.
    const struct
    {
        float firstX, secondX;
        bool expectFirst;
    } cases[] = { { 100.0f, 40.0f, false }, { 40.0f, 100.0f, true }, { 40.0f, 40.0f, true } };
    for (const auto& c : cases)
    {
        Graph g;
        g.clear();
        auto* first = g.addNode (filter, { c.firstX, 0.0f }, true);
        auto* second = g.addNode (filter, { c.secondX, 0.0f }, true);
        auto* delayNode = g.addNode (delay, { 500.0f, 0.0f }, true);
        const auto codes = macros::defaultsFor (g);
        const auto* expected = c.expectFirst ? first : second;
        EXPECT_EQ (macros::nodeFor (g, codes[1]), expected) << c.firstX << " " << c.secondX;
        // Cutoff and Resonance must land on the same filter, or the two macros would control
        // different nodes.
        EXPECT_EQ (macros::nodeFor (g, codes[2]), expected);
        // Macros 7 and 8 share one Sync Delay.
        EXPECT_EQ (macros::nodeFor (g, codes[6]), delayNode);
        EXPECT_EQ (macros::nodeFor (g, codes[7]), delayNode);
        // No Vowel, Saturator, Trance Gate or Reverb: no target and the label "Macro".
        for (int m : { 3, 4, 5, 8 })
        {
            EXPECT_EQ (codes[(size_t) m], 0) << m;
            EXPECT_EQ (macros::shortName (g, codes[(size_t) m]), "Macro");
        }
    }
}

TEST (Macros, CodesOutsideTheirBitsAreNoTargetAndNeverAlias)
{
    // Uid 5 and parameter 1 give 1073741824 + 40960 + 1 = 1073782785.
    EXPECT_EQ (macros::nodeCode (5, 1), (1 << 30) + 5 * 8192 + 1);
    // The largest pair that fits. Uid and parameter together fill the low 29 bits exactly,
    // 536870911, and one more uid would carry into the channel flag in bit 29.
    EXPECT_EQ (macros::nodeCode (65535, 8191), (1 << 30) + 65535 * 8192 + 8191);
    // A uid has to be from 1 to 65535 and a parameter from 0 to 8191. Anything else gives 0 and is
    // not cut to fit.
    for (auto [uid, p] : { std::pair { 65541, 0 }, { 65536, 0 }, { 0, 0 }, { -1, 0 }, { 5, 8192 }, { 5, -1 } })
        EXPECT_EQ (macros::nodeCode (uid, p), 0) << uid << " " << p;

    // A Saturator at uid 5 and the only Filter at 65541, which a kept 16 bits would turn into 5.
    Graph g;
    g.clear();
    // Setting nextId before a node is added picks the uid it gets.
    g.nextId = 5;
    g.addNode (saturator, { 100.0f, 0.0f }, true);
    g.nextId = 65541;
    g.addNode (filter, { 200.0f, 0.0f }, true);
    const auto codes = macros::defaultsFor (g);
    // The filter exists but cannot be coded, so Cutoff gets no target. A code cut to 16 bits would
    // have steered the Saturator.
    EXPECT_EQ (codes[1], 0);
    EXPECT_EQ (macros::shortName (g, codes[1]), "Macro");
    EXPECT_EQ (macros::shortName (g, codes[4]), "Drive");
}

TEST (Macros, LabelsAndNodeLookupFollowTheCode)
{
    Graph g;
    g.clear();
    auto* vowelNode = g.addNode (vowel, { 0.0f, 0.0f }, true);
    auto* filterNode = g.addNode (filter, { 0.0f, 0.0f }, true);
    auto* phaserNode = g.addNode (phaser, { 0.0f, 0.0f }, true);
    auto* wahNode = g.addNode (wah, { 0.0f, 0.0f }, true);
    auto* keyNode = g.addNode (key, { 0.0f, 0.0f }, true);
    auto* sideOut = g.addNode (scout, { 0.0f, 0.0f }, true);
    auto* vstNode = g.addNode (vsti, { 0.0f, 0.0f }, true);
    // After clear the Output node is the only one left and stays at index 0.
    const int outputUid = g.nodes[0]->uid;

    // The "mix" parameter of an effect is labelled with the effect's own name, other parameters
    // with theirs. nodeFor returns null whenever the parameter index is not valid for the node,
    // even if the uid exists, and then the label is "Macro" too.
    const struct
    {
        int code;
        const char* label;
        const Node* node;
    } cases[] = {
        { macros::channelCode (3), "Pan", nullptr },
        { macros::channelCode (1), "Octave", nullptr },
        { macros::channelCode (9), "Transpose", nullptr },
        { 0, "Macro", nullptr },
        { macros::nodeCode (vowelNode->uid, paramIndex (*vowelNode, "mix")), "Vowel", vowelNode },
        { macros::nodeCode (vowelNode->uid, paramIndex (*vowelNode, "c1")), "Column 1", vowelNode },
        { macros::nodeCode (filterNode->uid, paramIndex (*filterNode, "drive")), "Drive", filterNode },
        { macros::nodeCode (phaserNode->uid, paramIndex (*phaserNode, "mix")), "Phaser", phaserNode },
        { macros::nodeCode (wahNode->uid, paramIndex (*wahNode, "mix")), "Wah", wahNode },
        { macros::nodeCode (keyNode->uid, 15), "Ch 8 Gain", keyNode },
        { macros::nodeCode (keyNode->uid, 16), "Macro", nullptr },    // one past the parameter count
        { macros::nodeCode (vowelNode->uid, 12), "Macro", nullptr },
        { macros::nodeCode (outputUid, 0), "Macro", nullptr },
        { macros::nodeCode (sideOut->uid, 0), "Macro", nullptr },
        { macros::nodeCode (vstNode->uid, 0), "Macro", nullptr },    // a hosted node without a plug-in
        { macros::nodeCode (999, 0), "Macro", nullptr },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (macros::shortName (g, c.code), c.label) << c.code;
        EXPECT_EQ (macros::nodeFor (g, c.code), c.node) << c.label;
    }
}

TEST (Macros, SetMacroLockedSnapsToThePositionsOfTheParameter)
{
    auto engine = std::make_unique<Engine>();
    auto& g = engine->graphs[6];
    g.clear();
    auto* delayNode = g.addNode (delay, { 0.0f, 0.0f }, true);
    auto* vowelNode = g.addNode (vowel, { 0.0f, 0.0f }, true);
    const int sync = paramIndex (*delayNode, "sync"), column = paramIndex (*vowelNode, "c1");
    const int fb = paramIndex (*delayNode, "fb");

    // The stepped cases show the rounding: sync has 2 positions, so 0.4 gives 0 and 0.5 gives 1.
    // The column has 5, so 0.6 * 4 = 2.4 goes to 2 and 0.625 * 4 = 2.5 to 3.
    const struct
    {
        Node* node;
        int p;
        float n, stored;
    } cases[] = {
        { delayNode, sync, 0.4f, 0.0f },
        { delayNode, sync, 0.5f, 1.0f },
        { vowelNode, column, 0.625f, 3.0f }, // 2.5 positions up rounds away from zero
        { vowelNode, column, 0.6f, 2.0f },
        { delayNode, fb, 0.5f, 0.475f },     // smooth: no snapping
    };
    for (const auto& c : cases)
    {
        engine->setMacroLocked (6, macros::nodeCode (c.node->uid, c.p), c.n);
        EXPECT_FLOAT_EQ (c.node->get (c.p), c.stored) << c.p << " " << c.n;
    }

    // Codes of other kinds change nothing, neither the channel nor the node.
    const float before = delayNode->get (fb);
    engine->setMacroLocked (6, macros::channelCode (chan::volume), 0.1f);
    // 3 << 29 sets the channel and the node flag together. The uid and parameter below are valid,
    // so only a check of both flags keeps this code from reaching the delay.
    engine->setMacroLocked (6, (3 << 29) | (delayNode->uid << 13) | fb, 0.1f);
    EXPECT_EQ (delayNode->get (fb), before);
    EXPECT_EQ (engine->channels[6].params[chan::volume].load(), 0.0f);
}

TEST (Macros, RemovingTheTargetNodeKeepsTheCodeAndLabelsItMacro)
{
    auto engine = std::make_unique<Engine>();
    auto& g = engine->graphs[0];
    // Macro 4 is Drive, which by default points at the Saturator.
    const int code = engine->channels[0].macros[4].target.load();
    auto* saturatorNode = macros::nodeFor (g, code);
    ASSERT_NE (saturatorNode, nullptr);
    ASSERT_EQ (saturatorNode->type, saturator);

    // The uid is read before the node goes; saturatorNode is not used after this line.
    g.removeNode (saturatorNode->uid);
    EXPECT_EQ (engine->channels[0].macros[4].target.load(), code);
    EXPECT_EQ (macros::nodeFor (g, code), nullptr);
    EXPECT_EQ (macros::shortName (g, code), "Macro");
    engine->setMacroLocked (0, code, 0.3f); // does nothing, and does not crash
}
