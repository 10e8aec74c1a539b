/*
 * One test renders a heavy set on a second thread while the test's own thread edits graphs, master
 * inserts and patterns at random and reloads the whole set. The other renders while every lock the
 * render may want is held elsewhere. AudioThread shares its set by reference with the test and
 * reports through atomics. Its block counter is read while it runs; its heap count is stored only
 * as it ends, so finish() must come before that check. Plugin loads complete only when the test
 * thread runs the message loop, so both the edit loop and the ending pump it.
 */
#include "alloc/HeapWatch.h"
#include "support/HeavySet.h"
#include "support/Messages.h"

#include "rack/Hosted.h"
#include "sets/SetWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace korvel;

namespace
{
/** The host's audio thread over a heavy set: renders block after block until stopped,
    counting blocks, non-finite samples and the host's heap calls. */
struct AudioThread
{
    explicit AudioThread (test::HeavySet& s) : set (s), thread ([this] { run(); }) {}
    // Joins on every way out, so a failed ASSERT in the test doesn't destroy a running
    // std::thread, which would terminate the process.
    ~AudioThread() { finish(); }

    void finish()
    {
        stop.store (true);
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        test::HeapWatch heap;
        juce::MidiBuffer none;
        while (! stop.load (std::memory_order_relaxed))
        {
            auto& out = set.renderBlock (none);
            // Counted per block and added once, which keeps the atomic out of the sample loop.
            // Infinities count as well as NaNs.
            long bad = 0;
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    bad += std::isfinite (out.getSample (ch, i)) ? 0 : 1;
            nonFinite.fetch_add (bad, std::memory_order_relaxed);
            blocks.fetch_add (1, std::memory_order_relaxed);
        }
        // Counting ends before the results are read and printed, so the report's own allocations
        // stay out. Calls made by plugins are subtracted, as only the host has to render without
        // the heap.
        heap.disarm();
        hostHeapCalls.store (heap.count() - heap.pluginCalls());
        if (hostHeapCalls.load() > 0)
            heap.print (2, false);
    }

    test::HeavySet& set;
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> nonFinite { 0 };
    std::atomic<long> hostHeapCalls { 0 };
    // Declared last because members are initialised in this order: run() starts at once and needs
    // set and the atomics ready.
    std::thread thread;
};
} // namespace

TEST (AudioThreadStress, GraphEditsInsertChangesAndSetLoadsWhileTheAudioThreadRenders)
{
    // Declared before set, so they outlive it; load callbacks change them by reference.
    int loadsPending = 0, loadsDone = 0;
    test::HeavySet set;
    ASSERT_EQ (set.build (juce::File (KORVEL_FIXTURE_DIR)), "");
    auto& e = set.engine();
    auto& proc = set.proc();
    const auto synth = test::installFixture ("FixtureSynth");
    const auto delay = test::installFixture ("FixtureDelay");
    ASSERT_NE (delay, juce::File());
    // Captured before the first edit, so each later applySet brings back the full heavy set
    // however far the edits have worn it down.
    const auto whole = sets::capture (e, proc.info);
    ASSERT_NE (whole, nullptr);

    // A fixed seed gives the same series of draws in every run, though timing decides how many are
    // used.
    std::mt19937 random (20);
    // Returns 0 to count - 1. A count of 0 is treated as 1 and gives 0, so callers that index a
    // list must know it isn't empty.
    auto pick = [&] (int count) { return (int) (random() % (unsigned) juce::jmax (1, count)); };
    auto anyNode = [&] (graph::Graph& g) { return g.nodes[(size_t) pick ((int) g.nodes.size())].get(); };
    // Takes each hosted node with a chance of one in two, first hit wins. With two of them the
    // odds are 1/2, 1/4 and 1/4 for null, so null doesn't mean that there are none.
    auto hostedNode = [&] (graph::Graph& g) -> graph::Node*
    {
        for (auto& n : g.nodes)
            if ((n->type == graph::vsti || n->type == graph::vstfx) && pick (2) == 0)
                return n.get();
        return nullptr;
    };
    auto loaded = [&] (const juce::String& error) { --loadsPending; loadsDone += error.isEmpty() ? 1 : 0; };

    AudioThread audio (set);
    // A fixed amount of work and at least a few seconds; the deadline only keeps a stuck
    // audio thread from hanging the test.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    int edits = 0, setLoads = 0;
    // All three minimums must be met: 250 edits and 120 blocks after 2 s still go on until 4 s.
    while ((edits < 200 || audio.blocks.load() < 100 || elapsed() < 4.0) && elapsed() < 200.0)
    {
        const int c = pick (kNumChannels);
        auto& g = e.graphs[c];
        switch (pick (12))
        {
            case 0:
            {
                // The + 1 makes the range include feedback itself. A null result means no node was
                // added.
                auto* node = g.addNode (graph::vowel + pick (graph::feedback - graph::vowel + 1), { (float) pick (2000), 300.0f }, true);
                if (node != nullptr)
                {
                    // anyNode may return the new node itself, or a pair that closes a loop. The
                    // results of connect go unchecked, since only the render's behaviour matters
                    // here.
                    g.connect (anyNode (g)->uid, node->uid, 0);
                    g.connect (node->uid, anyNode (g)->uid, pick (2));
                }
                break;
            }
            case 1: g.removeNode (anyNode (g)->uid); break;
            case 2: g.connect (anyNode (g)->uid, anyNode (g)->uid, pick (2)); break;
            case 3:
                if (! g.wires.empty())
                    g.disconnect (g.wires[(size_t) pick ((int) g.wires.size())]);
                break;
            case 4:
            {
                // A hosted node gets its plugin replaced; without one, an effect node is added
                // first. The load is addressed by channel and uid rather than by pointer, because
                // a later edit may remove the node before the load completes.
                auto* node = hostedNode (g);
                if (node == nullptr)
                {
                    node = g.addNode (graph::vstfx, { 600.0f, 500.0f }, true);
                    if (node != nullptr)
                        g.connect (anyNode (g)->uid, node->uid, 0);
                }
                if (node != nullptr)
                {
                    ++loadsPending;
                    proc.loadNodePlugin (c, node->uid, { node->type == graph::vsti ? synth : delay, {} }, loaded);
                }
                break;
            }
            case 5:
                if (auto* node = hostedNode (g))
                    g.setPlugin (node->uid, nullptr);
                break;
            case 6:
                // A full rack is cleared for certain; below the limit it is cleared one time in
                // four, so the rack keeps growing and emptying.
                if ((int) e.rack.inserts.size() < rack::Rack::kMaxInserts && pick (4) != 0)
                    e.rack.addBuiltIn (pick (5));
                else
                    e.rack.clearInserts();
                break;
            case 7:
                if (! e.rack.inserts.empty())
                {
                    auto& insert = *e.rack.inserts[(size_t) pick ((int) e.rack.inserts.size())];
                    insert.on.store (pick (3) != 0);
                    if (insert.fx != nullptr)
                        insert.fx->params[(size_t) pick (inserts::kMaxParams)].store ((float) pick (100) / 100.0f);
                }
                break;
            case 8:
                ++loadsPending;
                rack::loadPlugin ({ delay, {} }, e.sampleRate, e.blockSize, false,
                                  [&] (std::unique_ptr<rack::Hosted> plugin, const juce::String& error)
                                  {
                                      // A failed load brings no plugin but still reports through
                                      // loaded, so loadsPending gets back to 0 either way.
                                      if (plugin != nullptr)
                                          e.addMasterPlugin (std::move (plugin));
                                      loaded (error);
                                  });
                break;
            case 9:
                if (pick (2) == 0)
                    g.clear();
                else
                    g.makeDefault();
                break;
            case 10:
            {
                seq::Pattern pattern;
                pattern.bars = 1 + pick (2);
                for (int i = 0; i < pick (40); ++i)
                    pattern.notes.push_back ({ pick (384), 1 + pick (200), 30 + pick (60), 1 + pick (127) });
                e.sequencer.set (c, pick (test::HeavySet::kPatterns), std::move (pattern));
                break;
            }
            // Only a draw of 11 gets here. Dividing 0 to 999 by 999 reaches both ends of the
            // normalised range, 0 and 1.
            default:
            {
                auto* node = anyNode (g);
                if (node->numParams() > 0)
                    node->setNorm (pick (node->numParams()), (float) pick (1000) / 999.0f);
                node->on.store (pick (5) != 0);
                break;
            }
        }
        // Runs at edits 40, 80, 120 and so on, so the minimum of 200 edits includes five set loads
        // under a running render.
        if (++edits % 40 == 0)
        {
            ASSERT_TRUE (proc.applySet (*whole));
            ++setLoads;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1); // loads complete, the link pump runs
    }
    audio.finish();
    // Loads still under way hold references to locals of this test, so they are drained before it
    // returns.
    EXPECT_TRUE (test::pumpUntil ([&] { return loadsPending == 0; }, 60000));

    EXPECT_GE (edits, 200);
    EXPECT_GE (audio.blocks.load(), 100);
    EXPECT_GT (setLoads, 0);
    EXPECT_GT (loadsDone, 0);
    EXPECT_EQ (audio.nonFinite.load(), 0);
    EXPECT_EQ (audio.hostHeapCalls.load(), 0) << "their stacks are on stderr";
}

TEST (AudioThreadStress, BlocksFinishInSilenceWhileEveryLockIsHeld)
{
    test::HeavySet set;
    ASSERT_EQ (set.build (juce::File (KORVEL_FIXTURE_DIR)), "");
    // Shows that the set sounds before the locks are taken; otherwise the silence expected below
    // would prove nothing.
    set.render (8);
    ASSERT_GT (set.host.output.getMagnitude (0, test::HeavySet::kBlock), 0.0f);

    // Everything the audio thread may lock is held elsewhere: the graphs, the master rack and
    // every sequencer channel. It must not wait for any of them.
    auto& e = set.engine();
    for (auto& g : e.graphs)
        g.lock.enter();
    e.rack.lock.enter();
    for (auto& chan : e.sequencer.chans)
        chan.lock.enter();

    std::atomic<bool> done { false };
    // A plain float is enough: only the audio thread touches it until the join.
    float peak = 0.0f;
    // Rendering on a thread of its own leaves this one free to time out and release the locks if
    // the render does wait.
    std::thread audio ([&]
    {
        juce::MidiBuffer none;
        for (int i = 0; i < 20; ++i)
        {
            auto& out = set.renderBlock (none);
            peak = juce::jmax (peak, out.getMagnitude (0, out.getNumSamples()));
        }
        done.store (true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // Read before the locks are released: after that a waiting render would finish too, and the
    // failure would go unseen.
    const bool finished = done.load();

    // Released before the join, which would otherwise never return if the render is waiting for
    // one of them.
    for (auto& chan : e.sequencer.chans)
        chan.lock.exit();
    e.rack.lock.exit();
    for (auto& g : e.graphs)
        g.lock.exit();
    audio.join();

    EXPECT_TRUE (finished) << "the audio thread waited for a lock";
    EXPECT_EQ (peak, 0.0f) << "busy graphs render silence";
}
