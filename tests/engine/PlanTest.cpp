/*
 * Checks how a graph is turned into a plan, and how the plan's parts then move audio. A table of
 * small graphs goes through Graph::makePlan, and the resulting run order, feeds, delay lengths,
 * feedback captures and latency are compared as plain values. The remaining tests call gather,
 * captureFeedbacks and runTail directly on buffers they fill themselves, so no node has to process
 * anything. Delay lines and the tail keep state between calls, so the order of the calls within
 * those tests matters.
 */
#include "FakePlugin.h"

#include "engine/Graph.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::graph;

namespace
{
// A node as the tables write it. Fields left out keep x at 0 and no plug-in, so a row spells out
// just what its case depends on.
struct NodeSpec
{
    int uid;
    int type;
    float x = 0.0f;
    int latency = -1000; // a fake plug-in with this latency; none below -999
};

/** One feed as the tables write it: source uid, pin and the length of its line (0: none). */
struct FeedSpec
{
    int src;
    int pin;
    int line;
    bool operator== (const FeedSpec&) const = default;
};

// Feeds are compared in order, so a table row has to list them as the plan does: in the order of
// the wires, whatever order the sources run in.
struct StepSpec
{
    int uid;
    std::vector<FeedSpec> feeds;
    bool operator== (const StepSpec&) const = default;
};

// Lets a failed comparison print readable steps: node 3 fed by node 1 through 64 samples and by
// node 2 directly reads {3: 1/0/64 2/0/0}.
std::ostream& operator<< (std::ostream& os, const StepSpec& s)
{
    os << "{" << s.uid << ":";
    for (auto& f : s.feeds)
        os << " " << f.src << "/" << f.pin << "/" << f.line;
    return os << "}";
}

// One graph and the plan expected of it. Uids start at 1, so an exclude of 0 leaves nothing out.
// The latency is that of the arrival at the Output.
struct PlanCase
{
    const char* what;
    std::vector<NodeSpec> nodes;
    std::vector<Wire> wires;
    int exclude;
    std::vector<StepSpec> steps;
    std::vector<StepSpec> feedbacks;
    int latency;
};

// Replaces node pointers by uids and each feed's index into plan.delays by the length found there,
// so the tables don't depend on the order in which lines are created. A negative index means no
// line and is written as length 0.
std::vector<StepSpec> specsOf (const Graph::Plan& plan, const std::vector<Graph::Step>& steps)
{
    std::vector<StepSpec> result;
    for (auto& s : steps)
    {
        StepSpec spec { s.node->uid, {} };
        for (auto& f : s.feeds)
            spec.feeds.push_back ({ f.src->uid, f.pin, f.delay < 0 ? 0 : plan.delays[(size_t) f.delay].length });
        result.push_back (spec);
    }
    return result;
}

std::vector<Wire> intoOutput (int from, int to, int out)
{
    std::vector<Wire> w;
    for (int u = from; u <= to; ++u)
        w.push_back ({ u, out, 0 });
    return w;
}

std::vector<NodeSpec> filters (int from, int to, float x)
{
    std::vector<NodeSpec> n;
    for (int u = from; u <= to; ++u)
        n.push_back ({ u, filter, x });
    return n;
}

std::vector<StepSpec> bare (std::vector<int> uids)
{
    std::vector<StepSpec> s;
    for (int u : uids)
        s.push_back ({ u, {} });
    return s;
}

// Joins lists inside the table. The left one is taken by value, so it can be extended and returned
// without touching the caller's.
template <typename T>
std::vector<T> operator+ (std::vector<T> a, const std::vector<T>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// Of the nodes whose sources have all run, the leftmost goes next, and at equal x the one later in
// the list. Nodes that lead neither to the Output nor to a Sidechain Out are dropped, and without
// an Output the plan is empty.
TEST (Plan, OrderCompensationAndFeedback)
{
    // The sources run from 20 down to 1, but the Output's feeds follow the wires and so count up.
    std::vector<int> twentyDown;
    std::vector<FeedSpec> twentyFeeds;
    for (int u = 20; u >= 1; --u)
        twentyDown.push_back (u);
    for (int u = 1; u <= 20; ++u)
        twentyFeeds.push_back ({ u, 0, 0 });

    // Each input of a node is delayed to match its latest arrival. In the 10 -> 64 -> 36 chain the
    // nodes' outputs stand at 10, 74 and 110 samples, so at the Output the direct wires from nodes
    // 1 and 2 need lines of 100 and 36. A Feedback counts as a source arriving at 0 and gets no
    // feeds in the steps; what it captures is listed under feedbacks, uncompensated. That is also
    // what lets a loop through it be ordered at all.
    const PlanCase cases[] = {
        { "Output alone", { { 1, output } }, {}, 0, { { 1, {} } }, {}, 0 },
        { "a 64-sample plug-in beside a direct wire",
          { { 1, vsti, 0, 0 }, { 2, vstfx, 0, 64 }, { 3, output } },
          { { 1, 3, 0 }, { 1, 2, 0 }, { 2, 3, 0 } }, 0,
          { { 1, {} }, { 2, { { 1, 0, 0 } } }, { 3, { { 1, 0, 64 }, { 2, 0, 0 } } } }, {}, 64 },
        { "10 -> 64 -> 36 with direct wires",
          { { 1, vsti, 0, 10 }, { 2, vstfx, 0, 64 }, { 3, vstfx, 0, 36 }, { 4, output } },
          { { 1, 2, 0 }, { 2, 3, 0 }, { 3, 4, 0 }, { 1, 4, 0 }, { 2, 4, 0 } }, 0,
          { { 1, {} }, { 2, { { 1, 0, 0 } } }, { 3, { { 2, 0, 0 } } }, { 4, { { 3, 0, 0 }, { 1, 0, 100 }, { 2, 0, 36 } } } }, {}, 110 },
        { "a Feedback branch beside a 100-sample plug-in",
          { { 1, vstfx, 0, 100 }, { 2, feedback }, { 3, output } },
          { { 1, 3, 0 }, { 2, 3, 0 }, { 1, 2, 0 } }, 0,
          { { 2, {} }, { 1, {} }, { 3, { { 1, 0, 0 }, { 2, 0, 100 } } } },
          { { 2, { { 1, 0, 0 } } } }, 100 },
        { "A -> F -> A",
          { { 1, filter }, { 2, feedback }, { 3, output } },
          { { 1, 2, 0 }, { 2, 1, 0 }, { 1, 3, 0 } }, 0,
          { { 2, {} }, { 1, { { 2, 0, 0 } } }, { 3, { { 1, 0, 0 } } } },
          { { 2, { { 1, 0, 0 } } } }, 0 },
        { "a loop through Feedback is not compensated",
          { { 1, vstfx, 0, 50 }, { 2, feedback }, { 3, output } },
          { { 1, 2, 0 }, { 2, 1, 0 }, { 1, 3, 0 } }, 0,
          { { 2, {} }, { 1, { { 2, 0, 0 } } }, { 3, { { 1, 0, 0 } } } },
          { { 2, { { 1, 0, 0 } } } }, 50 },
        { "leftmost first; equal x: the later entry",
          { { 1, filter, 300 }, { 2, filter, 40 }, { 3, filter, 40 }, { 4, output, 2120 } },
          intoOutput (1, 3, 4), 0,
          bare ({ 3, 2, 1 }) + std::vector<StepSpec> { { 4, { { 1, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 } } } }, {}, 0 },
        { "twenty ready at equal x run in descending uid",
          filters (1, 20, 0) + std::vector<NodeSpec> { { 21, output, 0 } }, intoOutput (1, 20, 21), 0,
          bare (twentyDown) + std::vector<StepSpec> { { 21, twentyFeeds } }, {}, 0 },
        { "a negative plug-in latency counts as 0",
          { { 1, vstfx, 0, -5 }, { 2, output } }, { { 1, 2, 0 } }, 0,
          { { 1, {} }, { 2, { { 1, 0, 0 } } } }, {}, 0 },
        { "a dead node and an input-less Sidechain Out",
          { { 1, filter }, { 2, saturator }, { 3, scout, 10 }, { 4, output, 0 } }, { { 1, 2, 0 } }, 0,
          bare ({ 4, 3 }), {}, 0 },
        { "Sidechain Out arrivals do not reach the latency",
          { { 1, vstfx, 0, 100 }, { 2, scout }, { 3, filter }, { 4, output } },
          { { 1, 2, 0 }, { 3, 4, 0 } }, 0,
          { { 3, {} }, { 4, { { 3, 0, 0 } } }, { 1, {} }, { 2, { { 1, 0, 0 } } } }, {}, 0 },
        { "both pins count toward a Dyn EQ's arrival",
          { { 1, vstfx, 0, 100 }, { 2, filter }, { 3, dyneq }, { 4, output } },
          { { 1, 3, 1 }, { 2, 3, 0 }, { 3, 4, 0 } }, 0,
          { { 2, {} }, { 1, {} }, { 3, { { 1, 1, 0 }, { 2, 0, 100 } } }, { 4, { { 3, 0, 0 } } } }, {}, 100 },
        { "an excluded node is ignored",
          { { 1, vstfx, 0, 64 }, { 2, filter }, { 3, output } },
          { { 1, 3, 0 }, { 2, 3, 0 } }, 1,
          { { 2, {} }, { 3, { { 2, 0, 0 } } } }, {}, 0 },
        { "no Output", { { 1, filter }, { 2, scout } }, { { 1, 2, 0 } }, 0, {}, {}, 0 },
        { "the last Output counts", { { 1, output }, { 2, filter }, { 3, output } }, { { 2, 1, 0 } }, 0,
          { { 3, {} } }, {}, 0 },
    };

    for (auto& c : cases)
    {
        // Owns the nodes for the whole case, because makePlan takes raw pointers and the steps it
        // returns point to the same nodes.
        std::vector<std::unique_ptr<Node>> owned;
        std::vector<Node*> nodes;
        for (auto& spec : c.nodes)
        {
            owned.push_back (std::make_unique<Node> (spec.uid, spec.type, false));
            owned.back()->x = spec.x;
            owned.back()->latency = 12345; // makePlan must overwrite it
            // Tests for the marker rather than for a negative number, so the case with latency -5
            // still gets its plug-in.
            if (spec.latency > -1000)
                owned.back()->plugin = test::fakePlugin (spec.latency);
            nodes.push_back (owned.back().get());
        }
        const auto plan = Graph::makePlan (nodes, c.wires, c.exclude);
        EXPECT_EQ (specsOf (plan, plan.steps), c.steps) << c.what;
        EXPECT_EQ (specsOf (plan, plan.feedbacks), c.feedbacks) << c.what;
        EXPECT_EQ (plan.latency, c.latency) << c.what;
        for (auto& line : plan.delays)
        {
            EXPECT_EQ (line.pos, 0);
            EXPECT_EQ (line.buffer.getNumSamples(), line.length);
        }
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->uid != c.exclude)
            {
                // Nodes without a plug-in and those reporting a negative latency both end at 0.
                // Nodes dropped from the plan are checked too; the excluded one is not.
                EXPECT_EQ (nodes[i]->latency, juce::jmax (0, c.nodes[i].latency)) << c.what;
            }
    }
}

TEST (Plan, GatherDelaysByTheLineAcrossSegments)
{
    Graph g;
    g.clear();
    auto* src = g.addNode (filter, {}, true);
    auto* dst = g.nodes[0].get();
    g.plan.delays.emplace_back (64);
    // The feed's last field, 0, is the index of the line just added to the plan.
    const std::vector<Graph::Feed> feeds { { src, 0, 0 } };

    src->out.clear();
    src->out.setSample (0, 0, 1.0f);
    src->out.setSample (1, 0, -1.0f);
    dst->in.setSample (0, 10, 5.0f); // stale input is cleared first
    // The first 50 samples go into the 64-sample line and its initial silence comes out.
    g.gather (feeds, *dst, 50);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (dst->in.getSample (0, i), 0.0f) << i;

    // With the source silent, the pulse can come only from the line. It went in at sample 0 and is
    // due at sample 64, which is index 64 - 50 = 14 of this segment.
    src->out.clear();
    g.gather (feeds, *dst, 50);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ (dst->in.getSample (0, i), i == 14 ? 1.0f : 0.0f) << i;
        EXPECT_EQ (dst->in.getSample (1, i), i == 14 ? -1.0f : 0.0f) << i;
    }
    // Two segments wrote 100 samples into a ring of 64, so the position has wrapped once, to 36.
    EXPECT_EQ (g.plan.delays[0].pos, 100 - 64);

    // Without a line the feed is added as it is, even from a buffer flagged clear.
    src->out.clear();
    src->out.getWritePointer (0)[3] = 0.5f;
    // The same source listed twice gives 0.5 + 0.5, so feeds are summed and a later one does not
    // replace an earlier one.
    g.gather ({ { src, 0, -1 }, { src, 0, -1 } }, *dst, 50);
    EXPECT_EQ (dst->in.getSample (0, 3), 1.0f);
}

TEST (Plan, GatherPutsADynEqsPinOneIntoItsSidechain)
{
    Graph g;
    g.clear();
    auto* src = g.addNode (filter, {}, true);
    auto* eq = g.addNode (dyneq, {}, true);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The 9.0 in both of the Dyn EQ's inputs is stale. Exactly 0.25 in the sidechain and 0 in
        // the main input show that gather clears both, even the one that no feed reaches.
        juce::FloatVectorOperations::fill (src->out.getWritePointer (ch), 0.25f, 64);
        juce::FloatVectorOperations::fill (eq->in.getWritePointer (ch), 9.0f, 64);
        juce::FloatVectorOperations::fill (eq->sc.getWritePointer (ch), 9.0f, 64);
    }
    g.gather ({ { src, 1, -1 } }, *eq, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ (eq->sc.getSample (ch, i), 0.25f);
            ASSERT_EQ (eq->in.getSample (ch, i), 0.0f);
        }
}

TEST (Plan, FeedbackCaptureAndTail)
{
    Graph g;
    g.clear();
    auto* a = g.addNode (filter, {}, true);
    auto* f = g.addNode (feedback, {}, true);
    ASSERT_EQ (g.connect (a->uid, f->uid, 0), 0);
    ASSERT_EQ (g.connect (f->uid, a->uid, 0), 0);
    ASSERT_EQ (g.connect (a->uid, 1, 0), 0);
    EXPECT_EQ (f->fbCount, 0);

    // The ramp goes straight into the source's output buffer, since a capture copies from there
    // and needs no render before it.
    for (int i = 0; i < 40; ++i)
        a->out.setSample (1, i, (float) i);
    g.captureFeedbacks (40);
    EXPECT_EQ (f->fbCount, 40);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ (f->fb.getSample (1, i), (float) i);

    // The tail delays the channel by its length; a repeat of the same length keeps its state.
    g.setTailDelay (3);
    // The pulses sit at different places in the two channels, so a swapped channel would show:
    // with a delay of 3, left moves from 0 to 3 and right from 1 to 4.
    float left[8] = { 1, 0, 0, 0, 0, 0, 0, 0 }, right[8] = { 0, 2, 0, 0, 0, 0, 0, 0 };
    g.runTail (left, right, 8);
    EXPECT_EQ (left[3], 1.0f);
    EXPECT_EQ (right[4], 2.0f);
    EXPECT_EQ (left[0], 0.0f);
    EXPECT_EQ (right[1], 0.0f);
    const int pos = g.tail.pos;
    // The same position and the same storage mean that the samples still waiting in the tail
    // survive a repeated request.
    const auto* storage = g.tail.buffer.getReadPointer (0);
    g.setTailDelay (3);
    EXPECT_EQ (g.tail.pos, pos);
    EXPECT_EQ (g.tail.buffer.getReadPointer (0), storage);

    // Requests are held to 0..96000. A length of 0 still keeps a buffer of one sample.
    const struct { int asked; int set; } delays[] = { { -1, 0 }, { 200000, 96000 }, { 96000, 96000 }, { 10, 10 } };
    for (auto& d : delays)
    {
        g.setTailDelay (d.asked);
        EXPECT_EQ (g.tailDelay, d.set);
        EXPECT_EQ (g.tail.length, d.set);
        EXPECT_EQ (g.tail.buffer.getNumSamples(), juce::jmax (1, d.set));
    }
}
