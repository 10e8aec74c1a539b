#include "FakePlugin.h"

#include "engine/Graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <thread>

using namespace korvel;
using namespace korvel::graph;

namespace
{
// Allocations made on a thread that set countAllocations.
thread_local bool countAllocations = false;
std::atomic<int> countedAllocations { 0 };

void* allocate (std::size_t size)
{
    if (countAllocations)
        countedAllocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace
{
void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countAllocations)
        countedAllocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = juce::jmax ((std::size_t) alignment, sizeof (void*));
    if (void* p = std::aligned_alloc (a, (juce::jmax (size, (std::size_t) 1) + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Every form goes through malloc and free, so no allocation meets another family's release.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { try { return allocateAligned (size, a); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { try { return allocateAligned (size, a); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

namespace
{
constexpr int kBlock = 256;

/** Plays the audio thread over graphs: one try per lock per segment, never waits. */
struct Reader
{
    explicit Reader (std::vector<Graph*> g) : graphs (std::move (g)) {}

    void run()
    {
        countAllocations = true;
        std::uint32_t seed = 12345;
        auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
        while (! stop.load (std::memory_order_relaxed))
        {
            for (auto* g : graphs)
            {
                if (! g->lock.tryEnter())
                    continue;
                // Segments never exceed the prepared block (kBlock); the render takes that
                // length from the engine, not from the graph's fields.
                segment (*g, 1 + (int) (next() % (std::uint32_t) kBlock), next());
                g->lock.exit();
                segments.fetch_add (1, std::memory_order_relaxed);
            }
        }
        countAllocations = false;
    }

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
            for (auto& feed : step.feeds)
                if (! inNodes (g, feed.src) || feed.delay >= (int) g.plan.delays.size())
                    faults.fetch_add (1);
            if (! inNodes (g, step.node))
                faults.fetch_add (1);
            auto& node = *step.node;
            g.gather (step.feeds, node, n);
            if (node.type == feedback)
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (node.out.getWritePointer (ch), node.fb.getReadPointer (ch), n);
            else
            {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (node.out.getWritePointer (ch), node.in.getReadPointer (ch), n);
                if (node.plugin != nullptr)
                    node.plugin->play (node.out.getWritePointer (0), node.out.getWritePointer (1), n, node.midi, node.type == vsti);
            }
            if (node.numParams() > 0)
                node.setNorm ((int) (r % (std::uint32_t) node.numParams()), (float) (r % 1000u) / 1000.0f);
        }
        for (auto& step : g.plan.feedbacks)
            for (auto& feed : step.feeds)
                if (! inNodes (g, feed.src))
                    faults.fetch_add (1);
        g.captureFeedbacks (n);
        g.runTail (left, right, n);
    }

    std::vector<Graph*> graphs;
    std::atomic<bool> stop { false };
    std::atomic<int> segments { 0 };
    std::atomic<int> faults { 0 };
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
    // The counter sees an allocation on a counting thread.
    countAllocations = true;
    int* volatile probe = new int (1);
    delete probe;
    countAllocations = false;
    ASSERT_EQ (countedAllocations.exchange (0), 1);

    Graph graphs[2];
    for (auto& g : graphs)
    {
        g.makeDefault();
        g.prepare (48000.0, kBlock, nullptr);
    }
    Reader reader ({ &graphs[0], &graphs[1] });
    std::thread audio ([&] { reader.run(); });
    struct Join
    {
        ~Join() { stop(); }
        void stop() { r.stop.store (true); if (t.joinable()) t.join(); }
        Reader& r;
        std::thread& t;
    } join { reader, audio }; // also when an assertion ends the test early

    std::mt19937 random (7);
    auto pick = [&] (int count) { return (int) (random() % (unsigned) juce::jmax (1, count)); };
    auto anyUid = [&] (Graph& g) { return g.nodes[(size_t) pick ((int) g.nodes.size())]->uid; };

    // A fixed amount of work, not of time, so a slow (sanitised, loaded) machine does the
    // same; the deadline only keeps a stuck reader from hanging the test.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    int edits = 0;
    while ((edits < 3000 || reader.segments.load() < 200) && juce::Time::getMillisecondCounter() < deadline)
    {
        auto& g = graphs[pick (2)];
        switch (pick (13))
        {
            case 0: case 1: g.addNode (pick (16) - 1, { (float) pick (2200), (float) pick (500) }, pick (2) == 0); break;
            case 2: g.removeNode (anyUid (g)); break;
            case 3: case 4: case 5: g.connect (anyUid (g), anyUid (g), pick (4) - 1); break;
            case 6: if (! g.wires.empty()) g.disconnect (g.wires[(size_t) pick ((int) g.wires.size())]); break;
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
            default: pick (2) == 0 ? g.clear() : (void) g.makeDefault(); break;
        }
        ++edits;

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
        ASSERT_EQ (stepped, liveUids (g));
        ASSERT_EQ (g.latency.load(), g.plan.latency);
    }

    join.stop();
    EXPECT_GE (edits, 3000);
    EXPECT_GE (reader.segments.load(), 200);
    EXPECT_EQ (reader.faults.load(), 0);
    EXPECT_EQ (countedAllocations.load(), 0);
}
