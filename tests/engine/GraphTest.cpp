/*
 * Checks the graph's editing rules, its render order, the lifetime of its plug-ins and the latency
 * reported to the host, all on one thread. Most tests make an edit and then compare the nodes,
 * wires, plan and version with a snapshot taken before it: a refused edit must leave these as they
 * were, and an accepted change to the wiring raises the version by one. The last test goes through
 * the whole processor, where the channels are delayed to line up with the slowest one.
 */
#include "FakePlugin.h"

#include "engine/Graph.h"
#include "engine/KorvelProcessor.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <map>

using namespace korvel;
using namespace korvel::graph;

namespace
{
// Uids in the order the plan renders them, so a test can compare both membership and order with a
// plain list.
std::vector<int> stepOrder (const Graph::Plan& plan)
{
    std::vector<int> uids;
    for (auto& s : plan.steps)
        uids.push_back (s.node->uid);
    return uids;
}

std::vector<int> stepOrder (const Graph& g) { return stepOrder (g.plan); }

/** The factory graph as the engine builds it, with uids from first (its Output). */
void expectFactoryGraph (const Graph& g, int first)
{
    // In node order, so the node at index i has uid first + i. The Output comes first although it
    // renders near the end.
    const int types[] = { output, vsti, vowel, filter, saturator, gate, dyneq, delay, reverb, key, scout };
    // Guards the indexing below. A failed ASSERT leaves this helper alone, and the calling test
    // goes on.
    ASSERT_EQ (g.nodes.size(), 11u);
    for (int i = 0; i < 11; ++i)
    {
        const auto& n = *g.nodes[(size_t) i];
        EXPECT_EQ (n.uid, first + i);
        EXPECT_EQ (n.type, types[i]);
        // The eight nodes of the chain stand 260 apart, from 40 to 1860. The Output is one step
        // further at 2120, with the Sidechain Out below it and the Sidechain In below the VSTi.
        const float x = i == 0 || i == 10 ? 2120.0f : i == 9 ? 40.0f : 40.0f + 260.0f * (float) (i - 1);
        const float y = i >= 9 ? 400.0f : 220.0f;
        EXPECT_EQ (n.x, x) << i;
        EXPECT_EQ (n.y, y) << i;
        for (int p = 0; p < builtInCount (n.type); ++p)
            EXPECT_EQ (n.get (p), builtInParam (n.type, p)->init);
    }
    EXPECT_EQ (g.nextId, first + 11);

    // Seven wires join the chain and an eighth leads from the Reverb back to the first uid. With
    // first = 2 they are 3 -> 4 up to 9 -> 10, then 10 -> 2. The comparison also fixes the order
    // of the list.
    std::vector<Wire> wires;
    for (int i = 1; i < 8; ++i)
        wires.push_back ({ first + i, first + i + 1, 0 });
    wires.push_back ({ first + 8, first, 0 });
    EXPECT_EQ (g.wires, wires);

    // VSTi .. Reverb, Output, Sidechain Out; the unwired Sidechain In is not live.
    std::vector<int> order;
    for (int i = 1; i <= 8; ++i)
        order.push_back (first + i);
    order.push_back (first);
    order.push_back (first + 10);
    EXPECT_EQ (stepOrder (g), order);
    EXPECT_TRUE (g.plan.feedbacks.empty());
    EXPECT_TRUE (g.plan.delays.empty());
    EXPECT_EQ (g.plan.latency, 0);
    EXPECT_EQ (g.latency.load(), 0);
}

// What a refused edit must leave alone. Nodes are held as addresses, so a changed position, name
// or parameter goes unnoticed here, and neither is nextId covered; tests check those themselves.
// The pointers are compared and not followed, so they may outlive their nodes.
struct Snapshot
{
    explicit Snapshot (const Graph& g)
        : nodes (g.nodePointers()), wires (g.wires), steps (stepOrder (g)),
          latency (g.latency.load()), version (g.version.load()) {}

    bool operator== (const Snapshot&) const = default;

    std::vector<Node*> nodes;
    std::vector<Wire> wires;
    std::vector<int> steps;
    int latency;
    int version;
};
} // namespace

TEST (Graph, NewGraphIsEmpty)
{
    Graph g;
    EXPECT_TRUE (g.nodes.empty());
    EXPECT_EQ (g.nextId, 1);
    EXPECT_TRUE (g.plan.steps.empty());
    // 3 is the result for a wire that is not allowed, here because neither node exists.
    EXPECT_EQ (g.connect (1, 2, 0), 3);
}

TEST (Graph, FactoryGraphOnAFreshEngineAndProcessor)
{
    {
        Engine e;
        for (auto& g : e.graphs)
            expectFactoryGraph (g, 2);
    }
    KorvelProcessor p; // the engine, then the factory state, build it: uids run on
    for (auto& g : p.engine->graphs)
        expectFactoryGraph (g, 13);

    // Without the Reverb -> Output wire, the Sidechain Out (same x, later in the list) runs first.
    auto& g = p.engine->graphs[0];
    // 21 is the Reverb, 13 + 8. Without this wire nothing from the VSTi to the Reverb reaches an
    // output, so that whole chain leaves the plan.
    ASSERT_TRUE (g.disconnect ({ 21, 13, 0 }));
    EXPECT_EQ (stepOrder (g), (std::vector<int> { 23, 13 }));
}

TEST (Graph, EditingResults)
{
    Graph g;
    g.clear();
    const int out = 1;
    // No node ever gets uid 99, so "none" stands for a missing end of a wire.
    std::map<std::string, int> uid { { "out", out }, { "none", 99 } };
    const std::pair<const char*, int> adds[] = {
        { "vsti", vsti }, { "fl", filter }, { "sat", saturator }, { "fb", feedback }, { "eq", dyneq },
        { "key", key }, { "so", scout }, { "fx", vstfx }, { "fb2", feedback }, { "rev", reverb },
    };
    for (auto [name, type] : adds)
        uid[name] = g.addNode (type, {}, true)->uid;

    // Results are 0 for wired, 1 for already wired, 2 for a loop and 3 for ends or a pin that
    // cannot be wired. Each accepted wire stays for the rows after it, so the order matters: sat
    // -> fl gives 2 because fl -> sat was accepted earlier, while fb -> fl is allowed although fl
    // -> sat -> fb exists.
    const struct { const char* src; const char* dst; int pin; int expected; } cases[] = {
        { "vsti", "fl", 0, 0 },
        { "vsti", "fl", 0, 1 },     // already wired
        { "out", "fl", 0, 3 },      // from the Output
        { "so", "fl", 0, 3 },       // from a Sidechain Out
        { "none", "fl", 0, 3 },
        { "fl", "none", 0, 3 },
        { "fl", "sat", -1, 3 },
        { "fl", "vsti", 0, 3 },     // into a VSTi
        { "fl", "key", 0, 3 },      // into a Sidechain In
        { "fl", "sat", 1, 3 },      // only a Dyn EQ has SC
        { "fl", "eq", 2, 3 },
        { "vsti", "vsti", 0, 3 },   // the VSTi test comes before the self test
        { "fl", "fl", 0, 2 },
        { "fb", "fb", 0, 2 },       // src = dst comes before the Feedback acceptance
        { "key", "eq", 1, 0 },
        { "key", "eq", 1, 1 },
        { "fl", "sat", 0, 0 },
        { "sat", "fb", 0, 0 },
        { "fb", "fl", 0, 0 },       // the loop passes through a Feedback node
        { "sat", "fl", 0, 2 },
        { "fl", "fb", 0, 0 },       // into a Feedback node that already feeds fl
        { "fb", "fx", 0, 0 },
        { "fx", "fl", 0, 0 },       // fl -> fb -> fx: the walk from fl stops at fb
        { "fx", "sat", 0, 0 },      // fx -> sat -> fb -> fx passes through fb
        { "fl", "fx", 0, 2 },       // fx -> fl already
        { "fb2", "fb2", 0, 2 },
        { "rev", "fb2", 0, 0 },
        { "fb2", "rev", 0, 0 },
        { "sat", "out", 0, 0 },
    };
    for (auto& c : cases)
    {
        const Snapshot before (g);
        const int result = g.connect (uid[c.src], uid[c.dst], c.pin);
        EXPECT_EQ (result, c.expected) << c.src << " -> " << c.dst << " pin " << c.pin;
        // A refusal may not touch the wires, the plan or the version, whatever its reason.
        if (c.expected != 0)
            EXPECT_TRUE (Snapshot (g) == before) << c.src << " -> " << c.dst;
        else
        {
            EXPECT_EQ (g.wires.size(), before.wires.size() + 1);
            EXPECT_EQ (g.wires.back(), (Wire { uid[c.src], uid[c.dst], c.pin }));
            EXPECT_EQ (g.version.load(), before.version + 1);
        }
    }
}

TEST (Graph, AddRemoveAndDisconnect)
{
    Graph g;
    g.clear();
    for (int type : { 15, -1 })
    {
        const Snapshot before (g);
        EXPECT_EQ (g.addNode (type, {}, true), nullptr);
        EXPECT_TRUE (Snapshot (g) == before);
    }

    // A second Output moves the first: no uid, no version.
    const Snapshot before (g);
    auto* moved = g.addNode (output, { 500.0f, 300.0f }, true);
    ASSERT_EQ (moved, g.nodes[0].get());
    EXPECT_EQ (moved->x, 500.0f);
    EXPECT_EQ (moved->y, 300.0f);
    // Still 2, so neither the refused types nor the second Output used up a uid.
    EXPECT_EQ (g.nextId, 2);
    // Holds although the Output has moved, because a snapshot does not include positions.
    EXPECT_TRUE (Snapshot (g) == before);

    auto* a = g.addNode (filter, { 10.0f, 0.0f }, true);
    auto* b = g.addNode (saturator, { 20.0f, 0.0f }, true);
    // Node a reaches the Output both through b and directly, so it stays live when b is removed
    // below.
    ASSERT_EQ (g.connect (a->uid, b->uid, 0), 0);
    ASSERT_EQ (g.connect (b->uid, 1, 0), 0);
    ASSERT_EQ (g.connect (a->uid, 1, 0), 0);

    {
        const Snapshot s (g);
        // A wire has a direction: a -> b exists, b -> a does not.
        EXPECT_FALSE (g.disconnect ({ b->uid, a->uid, 0 }));
        g.removeNode (1);   // the Output stays
        g.removeNode (999);
        EXPECT_TRUE (Snapshot (g) == s);
    }

    const int version = g.version.load();
    // Copied first, because b points to a deleted node after the removal.
    const int bUid = b->uid;
    g.removeNode (bUid);
    EXPECT_EQ (g.find (bUid), nullptr);
    EXPECT_EQ (g.wires, (std::vector<Wire> { { a->uid, 1, 0 } }));
    EXPECT_EQ (stepOrder (g), (std::vector<int> { a->uid, 1 }));
    // The node and its two wires go in one edit, so the version rises by one and not by three.
    EXPECT_EQ (g.version.load(), version + 1);

    ASSERT_TRUE (g.disconnect ({ a->uid, 1, 0 }));
    // Node a is still in the graph, but it no longer leads to the Output and so leaves the plan.
    EXPECT_EQ (stepOrder (g), (std::vector<int> { 1 }));
    EXPECT_EQ (g.version.load(), version + 2);

    // Forty nodes at most.
    while (g.nodes.size() < 40)
        ASSERT_NE (g.addNode (reverb, {}, true), nullptr);
    const Snapshot full (g);
    EXPECT_EQ (g.addNode (reverb, {}, true), nullptr);
    // The limit is tested before the rule that moves an existing Output, so even this call returns
    // null.
    EXPECT_EQ (g.addNode (output, { 1.0f, 1.0f }, true), nullptr);
    EXPECT_TRUE (Snapshot (g) == full);

    // Clear: one Output at (2120, 220) with the next uid, nothing else.
    const int next = g.nextId;
    g.clear();
    ASSERT_EQ (g.nodes.size(), 1u);
    EXPECT_EQ (g.nodes[0]->uid, next);
    EXPECT_EQ (g.nodes[0]->type, output);
    EXPECT_EQ (g.nodes[0]->x, 2120.0f);
    EXPECT_EQ (g.nodes[0]->y, 220.0f);
    EXPECT_TRUE (g.wires.empty());
    EXPECT_EQ (stepOrder (g), (std::vector<int> { next }));
    EXPECT_EQ (g.nextId, next + 1);
}

TEST (Graph, SetPlugin)
{
    Graph g;
    g.makeDefault();
    auto* vst = g.nodes[1].get();
    ASSERT_EQ (vst->type, vsti);

    int destroyed = 0;
    vst->state = "5.remembered"; // what a set said while the plug-in was missing
    g.setPlugin (vst->uid, test::fakePlugin (0, [&] { ++destroyed; }, "Synth"));
    ASSERT_NE (vst->plugin, nullptr);
    // Loading a plug-in clears the state remembered for the missing one.
    EXPECT_EQ (vst->state, "");
    EXPECT_EQ (vst->name, "Synth");
    EXPECT_EQ (vst->file, juce::File ("/fake/Synth.vst3"));
    EXPECT_EQ (vst->title(), "Synth");

    const int version = g.version.load();
    g.setPlugin (vst->uid, nullptr);
    EXPECT_EQ (destroyed, 1);
    EXPECT_EQ (vst->plugin, nullptr);
    // The name outlives the plug-in, so an emptied node can still show what it held.
    EXPECT_EQ (vst->title(), "Synth");
    EXPECT_EQ (g.version.load(), version + 1); // re-planned

    // Not a hosted node: the plug-in is destroyed and nothing changes.
    const Snapshot before (g);
    auto* rev = g.nodes[8].get();
    ASSERT_EQ (rev->type, reverb);
    // setPlugin takes ownership in any case, so a refused plug-in is destroyed within the call and
    // the count reaches 2.
    g.setPlugin (rev->uid, test::fakePlugin (0, [&] { ++destroyed; }));
    EXPECT_EQ (destroyed, 2);
    EXPECT_EQ (rev->plugin, nullptr);
    EXPECT_TRUE (Snapshot (g) == before);
}

TEST (Graph, PluginsAreDestroyedOutsideTheLockBeforeTheirNodes)
{
    // Set as a node's dsp, it writes to the log when the node deletes it, which shows when the
    // node itself goes.
    struct Spy : NodeDsp
    {
        Spy (std::vector<juce::String>& l, juce::String w) : log (l), what (std::move (w)) {}
        ~Spy() override { log.push_back (what); }
        void prepare (double, int) override {}
        void reset() override {}
        void process (float*, float*, int, const float*, const float*, const Transport&, const float*) override {}
        std::vector<juce::String>& log;
        juce::String what;
    };

    Graph g;
    g.clear();
    std::vector<juce::String> log;
    auto hosted = [&] (const juce::String& what)
    {
        auto* n = g.addNode (vstfx, {}, true);
        g.setPlugin (n->uid, test::fakePlugin (0, [&g, &log, what]
        {
            // Runs inside the plug-in's destructor. A failed try means the graph still holds its
            // lock, and the log entry then says so and fails the comparison.
            const bool free = g.lock.tryEnter();
            if (free)
                g.lock.exit();
            log.push_back (free ? what : what + " under the lock");
        }));
        n->dsp = std::make_unique<Spy> (log, "node " + what); // marks when the node goes
        return n;
    };

    g.removeNode (hosted ("removed")->uid);
    // The plug-in goes before the node that held it.
    EXPECT_EQ (log, (std::vector<juce::String> { "removed", "node removed" }));

    log.clear();
    auto* replaced = hosted ("first");
    g.setPlugin (replaced->uid, test::fakePlugin());
    // Replacing destroys the old plug-in at once, while the node and its dsp stay, so there is no
    // node entry.
    EXPECT_EQ (log, (std::vector<juce::String> { "first" }));

    g.clear();
    // Cleared after the graph, because that clear has just logged the end of the node from the
    // step before.
    log.clear();
    hosted ("a");
    hosted ("b");
    hosted ("c");
    // Besides being the step under test, this removes every node that refers to log. log is
    // declared after g and is destroyed before it, so no such node may be left at the end.
    g.clear();
    // All plug-ins go first, in node order, and then all nodes, not one pair after another.
    EXPECT_EQ (log, (std::vector<juce::String> { "a", "b", "c", "node a", "node b", "node c" }));
}

TEST (Graph, HostHearsTheLargestChannelLatency)
{
    KorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto& g = p.engine->graphs[3];
    auto* vst = g.nodes[1].get();
    ASSERT_EQ (vst->type, vsti);

    auto fake = test::fakePlugin();
    // Ownership moves into the node on the next line. This pointer stays good for as long as the
    // node keeps the plug-in, which here is to the end of the test.
    auto* instance = fake->instance.get();
    g.setPlugin (vst->uid, std::move (fake));
    p.watchGraphs();
    EXPECT_EQ (p.getLatencySamples(), 0);

    instance->setLatencySamples (300);
    // A changed latency reaches the plan and the host through this call.
    p.watchGraphs();
    EXPECT_EQ (g.latency.load(), 300);
    for (int c = 0; c < kNumChannels; ++c)
        EXPECT_EQ (p.engine->graphs[c].tailDelay, c == 3 ? 0 : 300) << c;
    EXPECT_EQ (p.getLatencySamples(), 300);

    // A real fixed-latency plug-in loaded into a VST FX node on the way to another channel's Output.
    const auto bundle = juce::File ("~/.vst3/FixtureDelay.vst3");
    bundle.getParentDirectory().createDirectory();
    ASSERT_TRUE (juce::File (KORVEL_FIXTURE_DIR).getChildFile ("FixtureDelay.vst3").copyDirectoryTo (bundle));
    auto& h = p.engine->graphs[5];
    auto* fx = h.addNode (vstfx, { 2000.0f, 100.0f }, true);
    const int reverbUid = h.nodes[8]->uid, outUid = h.nodes[0]->uid;
    // Adds a second way from the Reverb to the Output beside the direct wire. The channel's
    // latency is that of the slower way.
    ASSERT_EQ (h.connect (reverbUid, fx->uid, 0), 0);
    ASSERT_EQ (h.connect (fx->uid, outUid, 0), 0);
    // An empty string means success, so the start value must be something else to show that the
    // callback has run.
    juce::String error = "not called";
    p.loadNodePlugin (5, fx->uid, { bundle, {} }, [&] (const juce::String& e) { error = e; });
    ASSERT_TRUE (test::pumpUntil ([&] { return error != "not called"; }, 20000));
    EXPECT_EQ (error, "");
    EXPECT_EQ (h.latency.load(), 64);
    // 300 - 64 = 236. The load has updated latency and tail delay by itself, without a call to
    // watchGraphs.
    EXPECT_EQ (h.tailDelay, 300 - 64);
    EXPECT_EQ (p.getLatencySamples(), 300);

    instance->setLatencySamples (0);
    p.watchGraphs();
    // The largest latency is now the 64 of channel 5, so the roles swap: channel 3 waits 64 and
    // channel 5 waits 0.
    EXPECT_EQ (p.getLatencySamples(), 64);
    EXPECT_EQ (g.tailDelay, 64);
    EXPECT_EQ (h.tailDelay, 0);
}
