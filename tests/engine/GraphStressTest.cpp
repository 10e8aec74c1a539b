/*
 * Edits two graphs at random on the test thread while a second thread renders them, to show that a
 * plan never points at a node that is gone and that rendering does not touch the heap. The reader
 * takes each graph's lock with a single try, walks the plan as the audio thread would and counts
 * what is wrong in atomics. The editing thread checks the graph's invariants after every edit, and
 * the reader's totals are checked once it has been joined.
 */
#include "FakePlugin.h"
#include "alloc/HeapWatch.h"

#include "engine/Graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

using namespace korvel;
using namespace korvel::graph;

namespace
{
constexpr int kBlock = 256;

/** Plays the audio thread over graphs: one try per lock per segment, never waits. */
struct Reader
{
    explicit Reader (std::vector<Graph*> g) : graphs (std::move (g)) {}

    void run()
    {
        // Counts the heap calls of this thread from here until disarm, so nothing in between may
        // allocate, the helpers of this struct included.
        test::HeapWatch heap;
        std::uint32_t seed = 12345;
        // A small linear congruential generator that needs no heap or lock. The shift drops the
        // low bits, which repeat after short periods in a generator of this kind.
        auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
        while (! stop.load (std::memory_order_relaxed))
        {
            for (auto* g : graphs)
            {
                // When an edit holds the lock, the graph is skipped for this round. Such rounds do
                // not count in segments, so that number is of real renders.
                if (! g->lock.tryEnter())
                    continue;
                // Segments never exceed the prepared block (kBlock); the render takes that
                // length from the engine, not from the graph's fields.
                segment (*g, 1 + (int) (next() % (std::uint32_t) kBlock), next());
                g->lock.exit();
                segments.fetch_add (1, std::memory_order_relaxed);
            }
        }
        // Disarmed before the report, so that printing cannot add to the count.
        heap.disarm();
        heapCalls.store (heap.count());
        if (heap.count() > 0)
            heap.print (2, true);
    }

    // Compares addresses without dereferencing node, so it can also judge a pointer whose node has
    // been deleted.
    bool inNodes (const Graph& g, const Node* node) const
    {
        for (auto& n : g.nodes)
            if (n.get() == node)
                return true;
        return false;
    }

    void segment (Graph& g, int n, std::uint32_t r)
    {
        for (auto& step : g.plan.steps)
        {
            // A feed must come from a node still in the graph, and its delay, when it indexes a
            // delay line, must be inside the plan's list. Faults are counted, not asserted,
            // because the test thread reports them after the join.
            for (auto& feed : step.feeds)
                if (! inNodes (g, feed.src) || feed.delay >= (int) g.plan.delays.size())
                    faults.fetch_add (1);
            if (! inNodes (g, step.node))
                faults.fetch_add (1);
            auto& node = *step.node;
            g.gather (step.feeds, node, n);
            // A Feedback node plays what fb holds from an earlier capture and not its current
            // input. That is what lets a loop be rendered in one pass over the steps.
            if (node.type == feedback)
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (node.out.getWritePointer (ch), node.fb.getReadPointer (ch), n);
            else
            {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (node.out.getWritePointer (ch), node.in.getReadPointer (ch), n);
                // Plays in place, over the input just copied to out.
                if (node.plugin != nullptr)
                    node.plugin->play (node.out.getWritePointer (0), node.out.getWritePointer (1), n, node.midi, node.type == vsti);
            }
            // Moves a random parameter as automation would, to a value from 0 to 0.999. The test
            // for zero also keeps the remainder from dividing by zero.
            if (node.numParams() > 0)
                node.setNorm ((int) (r % (std::uint32_t) node.numParams()), (float) (r % 1000u) / 1000.0f);
        }
        for (auto& step : g.plan.feedbacks)
            for (auto& feed : step.feeds)
                if (! inNodes (g, feed.src))
                    faults.fetch_add (1);
        // Comes after the whole loop, because the feeds of Feedback nodes may be the outputs of
        // any step, including late ones.
        g.captureFeedbacks (n);
        g.runTail (left, right, n);
    }

    std::vector<Graph*> graphs;
    std::atomic<bool> stop { false };
    std::atomic<int> segments { 0 };
    std::atomic<int> faults { 0 };
    std::atomic<long> heapCalls { 0 };
    // Fixed arrays as long as the largest segment, so the tail needs no heap. Both graphs can
    // share them because one thread renders them in turn.
    float left[kBlock] {}, right[kBlock] {};
};

/** Live nodes as the plan defines them, found here independently. */
std::set<int> liveUids (const Graph& g)
{
    std::set<int> live;
    std::vector<int> todo;
    for (auto& n : g.nodes)
        if (n->type == output || n->type == scout)
            todo.push_back (n->uid);
    while (! todo.empty())
    {
        const int at = todo.back();
        todo.pop_back();
        if (live.insert (at).second)
            for (auto& w : g.wires)
                if (w.dst == at)
                    todo.push_back (w.src);
    }
    return live;
}
} // namespace

TEST (GraphStress, EditsWhileTheAudioThreadPlays)
{
    if (test::HeapWatch::seesNew())
    {
        // The watch sees a new and a delete on its thread.
        test::HeapWatch heap;
        // The volatile pointer keeps the compiler from removing the new and delete as a pair
        // without effect.
        int* volatile probe = new int (1);
        delete probe;
        heap.disarm();
        ASSERT_EQ (heap.count(), 2);
    }

    Graph graphs[2];
    for (auto& g : graphs)
    {
        g.makeDefault();
        g.prepare (48000.0, kBlock, nullptr);
    }
    Reader reader ({ &graphs[0], &graphs[1] });
    std::thread audio ([&] { reader.run(); });
    // Declared after the graphs, the reader and the thread, so it is destroyed first: the thread
    // is joined before anything it uses goes away. stop may run twice, since joinable is false
    // after the first join.
    struct Join
    {
        ~Join() { stop(); }
        void stop() { r.stop.store (true); if (t.joinable()) t.join(); }
        Reader& r;
        std::thread& t;
    } join { reader, audio }; // also when an assertion ends the test early

    // A fixed seed gives the same stream of choices on each run; how the two threads interleave
    // still varies.
    std::mt19937 random (7);
    // Returns 0 to count - 1, and 0 for an empty range. anyUid relies on the graph having at least
    // its Output.
    auto pick = [&] (int count) { return (int) (random() % (unsigned) juce::jmax (1, count)); };
    auto anyUid = [&] (Graph& g) { return g.nodes[(size_t) pick ((int) g.nodes.size())]->uid; };

    // A fixed amount of work, not of time, so a slow (sanitised, loaded) machine does the
    // same; the deadline only keeps a stuck reader from hanging the test.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    int edits = 0;
    // Both goals must be met, so editing goes on past 3000 while the reader is still short of 200
    // segments.
    while ((edits < 3000 || reader.segments.load() < 200) && juce::Time::getMillisecondCounter() < deadline)
    {
        auto& g = graphs[pick (2)];
        switch (pick (13))
        {
            // Types run from -1 to 14, so refused ones are tried too. In the same way pins below
            // run from -1 to 2, and reported latencies and tail delays may be negative.
            case 0: case 1: g.addNode (pick (16) - 1, { (float) pick (2200), (float) pick (500) }, pick (2) == 0); break;
            case 2: g.removeNode (anyUid (g)); break;
            case 3: case 4: case 5: g.connect (anyUid (g), anyUid (g), pick (4) - 1); break;
            case 6: if (! g.wires.empty()) g.disconnect (g.wires[(size_t) pick ((int) g.wires.size())]); break;
            // The node may be of a kind that hosts nothing; the graph then has to destroy the
            // plug-in it was handed.
            case 7: g.setPlugin (anyUid (g), pick (4) == 0 ? nullptr : test::fakePlugin (pick (300) - 20)); break;
            case 8:
                for (auto& n : g.nodes)
                    if (n->plugin != nullptr && pick (2) == 0)
                        n->plugin->instance->setLatencySamples (pick (300));
                g.replanIfLatencyMoved();
                break;
            case 9:
            {
                // The editor's "Cut its cables".
                const int uid = anyUid (g);
                std::vector<Wire> kept;
                for (auto& w : g.wires)
                    if (w.src != uid && w.dst != uid)
                        kept.push_back (w);
                g.setWires (std::move (kept));
                break;
            }
            case 10: g.setTailDelay (pick (2000) - 100); break;
            case 11: pick (8) == 0 ? g.prepare (48000.0, kBlock, nullptr) : g.replan(); break;
            // Starting over now and then also keeps the graph from staying at its limit of 40
            // nodes.
            default: pick (2) == 0 ? g.clear() : (void) g.makeDefault(); break;
        }
        ++edits;

        // Read without the lock, because all edits of nodes, wires and plan are made on this
        // thread.
        ASSERT_LE (g.nodes.size(), 40u);
        int outputs = 0;
        for (auto& n : g.nodes)
            outputs += n->type == output ? 1 : 0;
        ASSERT_EQ (outputs, 1);
        for (size_t i = 0; i < g.wires.size(); ++i)
            for (size_t j = i + 1; j < g.wires.size(); ++j)
                ASSERT_FALSE (g.wires[i] == g.wires[j]);
        std::set<int> stepped;
        for (auto& step : g.plan.steps)
            stepped.insert (step.node->uid);
        // The plan must step through exactly the live nodes: none missing, and none that reach no
        // output.
        ASSERT_EQ (stepped, liveUids (g));
        ASSERT_EQ (g.latency.load(), g.plan.latency);
    }

    // Joined first, because the reader stores heapCalls as it leaves its loop.
    join.stop();
    // Fails when the deadline ended the loop before the work was done.
    EXPECT_GE (edits, 3000);
    EXPECT_GE (reader.segments.load(), 200);
    EXPECT_EQ (reader.faults.load(), 0);
    EXPECT_EQ (reader.heapCalls.load(), 0);
}
