/*
 * Turns a graph's nodes and wires into a plan: steps in running order, the feeds of each step, and
 * delay lines that align feeds of unequal latency. A wiring edit builds its new plan beside the
 * installed one, exchanges the two under the spin lock, then stores the latency and raises
 * version, so the old plan is freed outside the lock. prepare instead works on the nodes while
 * holding it. gather, captureFeedbacks and runTail use the plan, delay lines and tail that these
 * exchanges replace, so they need the lock held.
 */
#include "Graph.h"

#include "Meter.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace korvel::graph
{
namespace
{
    /** next raised to at least uid + 1, computed wide so that uid INT_MAX cannot overflow it. */
    int growPast (int next, int uid)
    {
        // With next 5, uid 9 gives 10; with next 12 it stays 12, so the counter never moves back.
        return (int) std::clamp<long long> ((long long) uid + 1, next, std::numeric_limits<int>::max());
    }
} // namespace

Graph::DelayLine::DelayLine (int samples)
    : length (samples)
{
    // The storage holds at least one sample even for a delay of 0; length keeps the requested
    // value, and lineOf and runTail treat 0 as no delay.
    buffer.setSize (2, juce::jmax (samples, 1));
    buffer.clear();
}

// The position travels with its buffer: a line that kept its old pos could index past a shorter
// buffer.
void Graph::DelayLine::swap (DelayLine& other) noexcept
{
    std::swap (buffer, other.buffer); // AudioBuffer's moves exchange storage, they free nothing
    std::swap (length, other.length);
    std::swap (pos, other.pos);
}

// Exchanges storage without allocating or freeing, so it may run under the lock; the old plan then
// lives in the caller's variable. A new plan brings silent delay lines, so samples still waiting
// in the old ones are dropped.
void Graph::Plan::swap (Plan& other) noexcept
{
    steps.swap (other.steps);
    feedbacks.swap (other.feedbacks);
    delays.swap (other.delays);
    std::swap (latency, other.latency);
}

Graph::Graph()
{
    // Never more than kMaxNodes, so appending under the lock never reallocates.
    nodes.reserve (kMaxNodes);
}

Graph::~Graph()
{
    // Each plug-in is destroyed while the rest of its node still exists.
    for (auto& node : nodes)
    {
        auto plugin = std::move (node->plugin);
        plugin.reset();
    }
}

//==============================================================================
Node* Graph::addNode (int type, juce::Point<float> position, bool fresh, int uid)
{
    // The node limit also upholds the reserved capacity that the push_back under the lock depends
    // on.
    if (type < 0 || type >= numTypes || (int) nodes.size() >= kMaxNodes)
        return nullptr;

    // A graph keeps a single Output: asking for another moves the existing one and returns it, and
    // the uid argument is ignored. makeDefault uses this to place the Output that clear made.
    if (type == output)
        for (auto& n : nodes)
            if (n->type == output)
            {
                n->x = position.x;
                n->y = position.y;
                return n.get();
            }

    // uid 0 asks for a fresh id. A given uid is kept if it is free, and the counter is pushed past
    // it: with nextId 4, uid 10 makes the next fresh id 11.
    if (uid == 0)
    {
        if (nextId == std::numeric_limits<int>::max())
            return nullptr; // handing it out would overflow nextId
        uid = nextId++;
    }
    else if (find (uid) != nullptr)
        return nullptr;
    else
        nextId = growPast (nextId, uid);

    auto node = std::make_unique<Node> (uid, type, fresh);
    node->x = position.x;
    node->y = position.y;
    // The node is prepared while no other thread can reach it, so this work stays out of the lock.
    node->prepare (sampleRate, blockSize);
    auto* raw = node.get();

    // A node without wires leaves the installed plan valid, except a Sidechain Out, which
    // is live on its own and so joins the plan at once.
    Plan newPlan;
    const bool live = type == scout;
    if (live)
    {
        // The node is not in the list yet, so the plan is made from a copy with it appended. Its
        // raw pointer stays good because moving the unique_ptr does not move the node.
        auto all = nodePointers();
        all.push_back (raw);
        newPlan = makePlan (all, wires);
    }
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        nodes.push_back (std::move (node));
        if (live)
            plan.swap (newPlan);
    }
    if (live)
        latency.store (plan.latency);
    version.fetch_add (1);
    return raw; // the old plan goes here, after the lock
}

// Puts a new Output with the given uid in the old one's slot and drops the old one's wires; the
// caller has to connect it again. Returns null when there is no Output, or when uid is 0 or
// already taken, even by the current Output.
Node* Graph::replaceOutput (int uid, juce::Point<float> position)
{
    auto it = std::find_if (nodes.begin(), nodes.end(), [] (auto& n) { return n->type == output; });
    if (it == nodes.end() || uid == 0 || find (uid) != nullptr)
        return nullptr;

    auto node = std::make_unique<Node> (uid, output, false);
    node->x = position.x;
    node->y = position.y;
    node->prepare (sampleRate, blockSize);
    auto* raw = node.get();

    const int oldUid = (*it)->uid;
    std::vector<Wire> newWires;
    newWires.reserve (wires.size());
    for (auto& w : wires)
        if (w.src != oldUid && w.dst != oldUid)
            newWires.push_back (w);

    Plan oldPlan; // the plan points at the old Output: it is emptied with the swap
    {
        // Node, wires and plan change in one hold of the lock, so the audio thread never finds a
        // plan that names a node about to be destroyed. Until replan below, it finds an empty
        // plan.
        const juce::SpinLock::ScopedLockType sl (lock);
        it->swap (node);
        wires.swap (newWires);
        plan.swap (oldPlan);
    }
    latency.store (0);
    version.fetch_add (1);
    nextId = growPast (nextId, uid);

    // The old plan's steps hold raw pointers to the old Output, so the plan goes first.
    oldPlan = {};
    node.reset(); // the old Output
    replan();
    return raw;
}

// Removes a node with its wires. An unknown uid and the Output are ignored, since makePlan yields
// an empty plan without an Output.
void Graph::removeNode (int uid)
{
    auto* node = find (uid);
    if (node == nullptr || node->type == output)
        return;

    std::vector<Wire> newWires;
    newWires.reserve (wires.size());
    for (auto& w : wires)
        if (w.src != uid && w.dst != uid)
            newWires.push_back (w);

    // The plan is made from a list without the node while the node itself stays in place, because
    // the installed plan may still run it until the exchange.
    auto remaining = nodePointers();
    remaining.erase (std::find (remaining.begin(), remaining.end(), node));
    auto newPlan = makePlan (remaining, newWires, uid);

    auto removed = swapIn (newPlan, &newWires, uid);
    // Plug-in first, then its node, both after the lock, so the audio thread does not wait for a
    // plug-in's teardown.
    if (removed != nullptr)
        removed->plugin.reset();
    removed.reset();
    // newPlan and newWires now hold the old plan and wires; they go last.
}

// Adds a wire and returns 0, or changes nothing and returns 1 for a duplicate, 2 for a loop and 3
// for an end or pin that cannot take it. Output and Sidechain Out have no outgoing wires, vsti and
// key have no incoming ones, and pin 1 exists on a dyneq alone.
int Graph::connect (int src, int dst, int pin)
{
    auto* from = find (src);
    auto* to = find (dst);
    if (nodes.empty() || to == nullptr || from == nullptr || from->type == output || from->type == scout
        || pin < 0 || to->type == vsti || to->type == key || pin >= (to->type == dyneq ? 2 : 1))
        return 3;

    const Wire wire { src, dst, pin };
    if (std::find (wires.begin(), wires.end(), wire) != wires.end())
        return 1;
    // Tested apart from the walk below, which is skipped for a Feedback node: even that node may
    // not feed itself directly.
    if (src == dst)
        return 2;

    // A wire into a Feedback node may close a loop, since makePlan does not count such wires when
    // ordering. With A to B and B to C in place, adding C to A walks A, B, C, meets src and
    // returns 2.
    if (to->type != feedback)
    {
        // Would the wire close a loop? Walk forward from dst, never into a Feedback node.
        std::set<int> visited;
        std::vector<int> todo { dst };
        while (! todo.empty())
        {
            const int at = todo.back();
            todo.pop_back();
            if (at == src)
                return 2;
            // Nodes reached by several paths are expanded once.
            if (! visited.insert (at).second)
                continue;
            for (auto& w : wires)
                if (w.src == at)
                    if (auto* next = find (w.dst); next != nullptr && next->type != feedback)
                        todo.push_back (w.dst);
        }
    }

    // The edit is made on a copy; the installed list stays untouched until setWires exchanges it
    // together with its plan.
    auto newWires = wires;
    newWires.push_back (wire);
    setWires (std::move (newWires));
    return 0;
}

bool Graph::disconnect (const Wire& wire)
{
    auto it = std::find (wires.begin(), wires.end(), wire);
    if (it == wires.end())
        return false;
    auto newWires = wires;
    newWires.erase (newWires.begin() + (it - wires.begin()));
    setWires (std::move (newWires));
    return true;
}

void Graph::setWires (std::vector<Wire> newWires)
{
    auto newPlan = makePlan (nodePointers(), newWires);
    swapIn (newPlan, &newWires);
    // The old plan, then the old wires, go here, after the lock.
}

// Fits a plug-in into a vsti or vstfx node. Passing null takes the current one out but leaves the
// node's file, name and state as they are.
void Graph::setPlugin (int uid, std::unique_ptr<rack::Hosted> newPlugin)
{
    auto* node = find (uid);
    if (node == nullptr || (node->type != vsti && node->type != vstfx))
        return; // the plug-in goes with the argument

    if (newPlugin != nullptr && newPlugin->instance != nullptr)
    {
        // The play head is set and the plug-in prepared before the exchange, so the audio thread
        // cannot meet it half ready.
        newPlugin->instance->setPlayHead (playHead);
        newPlugin->prepare (sampleRate, blockSize);
        node->file = newPlugin->file;
        node->tessel = newPlugin->tessel;
        node->name = newPlugin->name;
        node->state = {}; // the instance's own state is what is saved from now on
    }
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        node->plugin.swap (newPlugin);
    }
    // Now holds the previous plug-in, which is destroyed after the lock.
    newPlugin.reset();
    replan(); // the new plug-in's latency may differ
}

// Replaces the whole content with one unwired Output under a new uid; ids are not restarted, so
// uids from before the clear are not handed out again by the counter.
void Graph::clear()
{
    // At INT_MAX nextId stays put: the Output takes that uid and every later addNode refuses.
    const int outUid = nextId;
    if (nextId < std::numeric_limits<int>::max())
        ++nextId;
    auto out = std::make_unique<Node> (outUid, output, false);
    out->x = 2120.0f;
    out->y = 220.0f;
    out->prepare (sampleRate, blockSize);

    std::vector<std::unique_ptr<Node>> oldNodes;
    // This storage becomes the live node list in the swap, so it needs the full capacity too;
    // otherwise a later addNode could reallocate under the lock.
    oldNodes.reserve (kMaxNodes);
    oldNodes.push_back (std::move (out));
    std::vector<Wire> oldWires;
    Plan oldPlan;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        nodes.swap (oldNodes);
        wires.swap (oldWires);
        plan.swap (oldPlan);
    }
    latency.store (0);
    version.fetch_add (1);

    // Teardown runs from users to owners: the plan that points at the nodes, then the plug-ins,
    // then the nodes.
    oldPlan = {};
    for (auto& node : oldNodes)
        node->plugin.reset();
    for (auto& node : oldNodes)
        node.reset();
    oldNodes.clear();
    oldWires.clear();

    replan();
}

// Builds the starting patch: eight wired nodes at x 40, 300 and so on to 1860, the Output one step
// further at 2120, then an unwired key and a Sidechain Out, which is returned. If a node is
// refused the chain stops early, and what exists is still wired to the Output.
Node* Graph::makeDefault()
{
    clear();
    const int chain[] = { vsti, vowel, filter, saturator, gate, dyneq, delay, reverb };
    int previous = 0;
    for (int i = 0; i < 8; ++i)
    {
        auto* node = addNode (chain[i], { 40.0f + 260.0f * (float) i, 220.0f }, false);
        if (node == nullptr)
            break;
        if (previous != 0)
            connect (previous, node->uid, 0);
        previous = node->uid;
    }
    auto* out = addNode (output, { 2120.0f, 220.0f }, false);
    if (previous != 0)
        connect (previous, out->uid, 0);
    addNode (key, { 40.0f, 400.0f }, false);
    return addNode (scout, { 2120.0f, 400.0f }, false);
}

// Rebuilds the plan for unchanged nodes and wires, as needed when a node's latency has changed.
void Graph::replan()
{
    auto newPlan = makePlan (nodePointers(), wires);
    swapIn (newPlan, nullptr);
}

// Compares what each node reports now with the value the last makePlan stored in it. One replan
// refreshes every node, so the search can stop at the first difference.
bool Graph::replanIfLatencyMoved()
{
    for (auto& node : nodes)
        if (node->currentLatency() != node->latency)
        {
            replan();
            return true;
        }
    return false;
}

void Graph::prepare (double newRate, int newBlock, juce::AudioPlayHead* newPlayHead)
{
    sampleRate = newRate;
    blockSize = newBlock;
    playHead = newPlayHead;

    Plan oldPlan;
    {
        // The one edit that works under the lock: the audio thread must not run half-prepared nodes.
        const juce::SpinLock::ScopedLockType sl (lock);
        for (auto& node : nodes)
        {
            if (node->plugin != nullptr && node->plugin->instance != nullptr)
                node->plugin->instance->setPlayHead (playHead);
            node->prepare (sampleRate, blockSize);
        }

        // The tail restarts silent at its present length; storage is kept at one sample or more.
        tail.buffer.setSize (2, juce::jmax (tailDelay, 1));
        tail.buffer.clear();
        tail.length = juce::jmax (tailDelay, 0);
        tail.pos = 0;

        // Made after the nodes are prepared, because preparing can change the latencies it reads.
        // After the swap oldPlan holds the previous plan, freed when the function returns.
        oldPlan = makePlan (nodePointers(), wires);
        plan.swap (oldPlan);
    }
    latency.store (plan.latency);
    version.fetch_add (1);
}

// Installs a plan and, if given, its wires, and takes out the node removeUid unless that is 0, in
// one hold of the lock. The arguments come back holding the old plan and wires, and the removed
// node is returned, so the caller destroys them afterwards.
std::unique_ptr<Node> Graph::swapIn (Plan& newPlan, std::vector<Wire>* newWires, int removeUid)
{
    // Read first: after the swap newPlan holds the old latency.
    const int newLatency = newPlan.latency;
    std::unique_ptr<Node> removed;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        plan.swap (newPlan);
        if (newWires != nullptr)
            wires.swap (*newWires);
        if (removeUid != 0)
            for (auto it = nodes.begin(); it != nodes.end(); ++it)
                if ((*it)->uid == removeUid)
                {
                    // Moved out before the erase, which would otherwise destroy the node under the
                    // lock.
                    removed = std::move (*it);
                    nodes.erase (it); // moves pointers down; frees nothing
                    break;
                }
    }
    latency.store (newLatency);
    version.fetch_add (1);
    return removed;
}

void Graph::setTailDelay (int samples)
{
    // Limited to 0 up to two seconds: at 48000 Hz a request for 100000 becomes 96000. An unchanged
    // length returns early and keeps the samples in the line; a changed one starts silent.
    const int d = samples < 0 ? 0 : juce::jmin (samples, (int) (2.0 * sampleRate));
    if (d == tailDelay)
        return;
    DelayLine line (d);
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        tail.swap (line);
        tailDelay = d;
    }
    // The old line goes here, after the lock.
}

std::vector<Node*> Graph::nodePointers() const
{
    std::vector<Node*> result;
    result.reserve (nodes.size());
    for (auto& n : nodes)
        result.push_back (n.get());
    return result;
}

Node* Graph::find (int uid) const
{
    for (auto& n : nodes)
        if (n->uid == uid)
            return n.get();
    return nullptr;
}

//==============================================================================
Graph::Plan Graph::makePlan (const std::vector<Node*>& nodeList, const std::vector<Wire>& wireList, int exclude)
{
    Plan result;
    if (nodeList.empty())
        return result;

    std::map<int, Node*> index;
    Node* out = nullptr;
    for (auto* node : nodeList)
    {
        if (node->uid == exclude)
            continue;
        index.emplace (node->uid, node);
        node->latency = node->currentLatency();
        if (node->type == output)
            out = node;
    }
    if (out == nullptr)
        return result;

    // Null for a uid that is excluded or not in the list, so wires naming one are passed over.
    auto indexed = [&] (int uid) -> Node* { auto it = index.find (uid); return it != index.end() ? it->second : nullptr; };

    // Live: the Output, every Sidechain Out, and whatever reaches one of them.
    std::set<int> live;
    std::vector<int> stack { out->uid };
    for (auto& [uid, node] : index)
        if (node->type == scout)
            stack.push_back (uid);
    // Walks the wires backwards from the ends. A node that reaches none of them gets no step; the
    // insert test ends the walk on loops through a Feedback node.
    while (! stack.empty())
    {
        const int at = stack.back();
        stack.pop_back();
        if (! live.insert (at).second)
            continue;
        for (auto& w : wireList)
            if (w.dst == at && indexed (w.src) != nullptr)
                stack.push_back (w.src);
    }

    auto isLive = [&] (int uid) { return live.count (uid) > 0; };
    // The destination must be indexed, so callers test isLive on it first.
    auto intoFeedback = [&] (const Wire& w) { return indexed (w.dst)->type == feedback; };

    // Wires into Feedback nodes are not counted: that is what breaks loops through them.
    std::map<int, int> count;
    for (int uid : live)
        count[uid] = 0;
    // Counts wires, not sources: one node wired to both pins of a dyneq adds two here and takes
    // two off below.
    for (auto& w : wireList)
        if (isLive (w.src) && isLive (w.dst) && ! intoFeedback (w))
            ++count[w.dst];

    // Kahn's algorithm; among the ready nodes the leftmost goes first, and among equal x the
    // one that stood last in the list (the start list is in ascending uid order).
    std::vector<Node*> ready;
    for (int uid : live)
        if (count[uid] == 0)
            ready.push_back (index[uid]);
    std::vector<Node*> order;
    while (! ready.empty())
    {
        // Sorted by falling x so that pop_back takes the leftmost.
        std::stable_sort (ready.begin(), ready.end(), [] (const Node* a, const Node* b) { return a->x > b->x; });
        auto* next = ready.back();
        ready.pop_back();
        order.push_back (next);
        // A node becomes ready when its last counted wire is served. Nodes on a loop without a
        // Feedback node would never get there and would be missing from the plan, which is why
        // connect refuses such loops.
        for (auto& w : wireList)
            if (w.src == next->uid && isLive (w.dst) && ! intoFeedback (w))
                if (--count[w.dst] == 0)
                    ready.push_back (index[w.dst]);
    }

    // Arrival times; a Feedback node starts at 0, so a loop is not compensated.
    std::map<int, int> arrival;
    auto largestArrivalInto = [&] (int uid)
    {
        int m = 0;
        for (auto& w : wireList)
            if (w.dst == uid && isLive (w.src))
                m = juce::jmax (m, arrival[w.src]);
        return m;
    };
    // A node's output is as late as its latest input plus its own latency. Inputs arriving at 0
    // and 100 into a node of latency 10 give 110.
    for (auto* node : order)
        arrival[node->uid] = node->type == feedback ? 0 : node->latency + largestArrivalInto (node->uid);

    result.steps.reserve (order.size());
    for (auto* node : order)
    {
        Step step { node, {} };
        const int m = largestArrivalInto (node->uid);
        for (auto& w : wireList)
        {
            if (w.dst != node->uid || ! isLive (w.src))
                continue;
            Feed feed { index[w.src], w.pin, -1 };
            // Earlier feeds wait for the latest one: with arrivals 0 and 100, the first gets a
            // line of 100 samples and the second none. Feeds into a Feedback node are not aligned.
            if (node->type != feedback)
                if (const int d = m - arrival[w.src]; d >= 1)
                {
                    feed.delay = (int) result.delays.size();
                    result.delays.emplace_back (d);
                }
            step.feeds.push_back (feed);
        }
        if (node->type == feedback)
        {
            // A Feedback node is entered twice: its feeds go to feedbacks for captureFeedbacks,
            // while its step in the running order has none, so that step can come before its
            // sources.
            result.feedbacks.push_back (std::move (step));
            result.steps.push_back ({ node, {} });
        }
        else
            result.steps.push_back (std::move (step));
    }

    // The Output's arrival alone is reported; a later Sidechain Out does not raise it.
    result.latency = arrival[out->uid];
    return result;
}

//==============================================================================
float Graph::gather (const std::vector<Feed>& feeds, Node& node, int numSamples)
{
    return gather (feeds, node, node.in, numSamples);
}

// Sums the feeds into in, or into node.sc for pin 1, and returns the peak of in over both
// channels; the sidechain is not metered. With no feed into in, it is cleared and the peak is 0.
float Graph::gather (const std::vector<Feed>& feeds, Node& node, juce::AudioBuffer<float>& in, int numSamples)
{
    // The buffers' clear flags are left alone: AudioBuffer::addFrom skips a source flagged clear.
    const int n = juce::jmin (numSamples, node.in.getNumSamples(), in.getNumSamples());
    if (n <= 0)
        return 0.0f;
    // The first feed into a pin is written, the rest added: the sum of clearing first, without
    // the pass. A pin that no feed reaches is cleared. Only a Dyn EQ's sc starts afresh.
    const bool hasSide = node.type == dyneq;
    bool inWritten = false, scWritten = ! hasSide;

    // Two whole undelayed feeds into in, where wires join: their sum in one pass.
    const auto whole = [&] (const Feed& f) { return f.pin != 1 && lineOf (f) == nullptr && f.src->result->getNumSamples() >= n; };
    if (feeds.size() == 2 && whole (feeds[0]) && whole (feeds[1]))
    {
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            peak = juce::jmax (peak, sumWithPeak (in.getWritePointer (ch), feeds[0].src->result->getReadPointer (ch),
                                                  feeds[1].src->result->getReadPointer (ch), n));
        // This shortcut returns before the final clearing pass, so an unfed sidechain is silenced
        // here.
        if (! scWritten)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clear (node.sc.getWritePointer (ch), n);
        return peak;
    }
    // The last feed into in finishes its samples: that pass also finds their peak.
    const Feed* lastIn = nullptr;
    for (auto& feed : feeds)
        if (feed.pin != 1)
            lastIn = &feed;
    float peak = 0.0f;

    for (auto& feed : feeds)
    {
        const bool side = feed.pin == 1;
        auto& dest = side ? node.sc : in;
        bool& written = side ? scWritten : inWritten;
        const auto& source = *feed.src->result;
        const int m = juce::jmin (n, source.getNumSamples());
        const bool first = ! written;
        const bool last = &feed == lastIn;
        written = true;
        // Covers a source shorter than the segment. With n 512 and m 480, samples 480 to 511 are
        // zeroed by a first feed, so nothing stale remains; a last feed leaves the earlier sums
        // there and just measures them.
        if (first && m < n)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clear (dest.getWritePointer (ch, m), n - m);
        else if (last && m < n)
            for (int ch = 0; ch < 2; ++ch)
                peak = juce::jmax (peak, peakOf (dest.getReadPointer (ch, m), n - m)); // the earlier feeds' sums this one does not reach

        DelayLine* line = lineOf (feed);
        if (line == nullptr)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* d = dest.getWritePointer (ch);
                auto* s = source.getReadPointer (ch);
                // Peaks are taken in the last pass because earlier ones hold partial sums, whose
                // peak could exceed the final one.
                if (last)
                    peak = juce::jmax (peak, first ? copyWithPeak (d, s, m) : addWithPeak (d, s, m));
                else if (first)
                    juce::FloatVectorOperations::copy (d, s, m);
                else
                    juce::FloatVectorOperations::add (d, s, m);
            }
            continue;
        }
        int pos = line->pos;
        for (int ch = 0; ch < 2; ++ch)
        {
            // Both channels must cover the same slots, so the second starts again from the stored
            // position. With length 3, pos 2 and two samples, each uses slots 2 and 0, and 1 is
            // stored after both.
            pos = line->pos;
            auto* d = dest.getWritePointer (ch);
            auto* s = source.getReadPointer (ch);
            auto* l = line->buffer.getWritePointer (ch);
            for (int i = 0; i < m; ++i)
            {
                d[i] = first ? l[pos] : d[i] + l[pos]; // read before write: the line delays by exactly length
                l[pos] = s[i];
                if (++pos == line->length)
                    pos = 0;
            }
            if (last)
                peak = juce::jmax (peak, peakOf (d, m));
        }
        line->pos = pos;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        // A destination no feed wrote would otherwise still hold samples from before.
        if (! inWritten)
            juce::FloatVectorOperations::clear (in.getWritePointer (ch), n);
        if (! scWritten)
            juce::FloatVectorOperations::clear (node.sc.getWritePointer (ch), n);
    }
    return peak;
}

// The index refers to the installed plan, so feed has to come from that plan. Null means the feed
// passes undelayed.
Graph::DelayLine* Graph::lineOf (const Feed& feed)
{
    if (feed.delay < 0 || feed.delay >= (int) plan.delays.size())
        return nullptr;
    auto& line = plan.delays[(size_t) feed.delay];
    return line.length > 0 ? &line : nullptr;
}

// Sums the feeds of the Feedback nodes into their fb buffers and records in fbCount how many
// samples are valid. It reads the sources' results, so it picks up the current segment only once
// their steps have run.
void Graph::captureFeedbacks (int numSamples)
{
    for (auto& step : plan.feedbacks)
    {
        auto& fb = step.node->fb;
        // A segment longer than the buffer is cut to it, and a negative count becomes 0.
        const int n = juce::jlimit (0, fb.getNumSamples(), numSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (fb.getWritePointer (ch), n);
        for (auto& feed : step.feeds)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::add (fb.getWritePointer (ch), feed.src->result->getReadPointer (ch),
                                                  juce::jmin (n, feed.src->result->getNumSamples()));
        step.node->fbCount = n;
    }
}

// Delays both channels in place by the tail length. Each sample changes places with the one stored
// length samples earlier: from a silent line of 2, the input 1, 2, 3 comes out as 0, 0, 1.
void Graph::runTail (float* left, float* right, int numSamples)
{
    if (tail.length <= 0)
        return;
    int pos = tail.pos;
    float* channels[] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        pos = tail.pos;
        auto* l = tail.buffer.getWritePointer (ch);
        auto* x = channels[ch];
        for (int i = 0; i < numSamples; ++i)
        {
            std::swap (x[i], l[pos]);
            if (++pos == tail.length)
                pos = 0;
        }
    }
    // Stored once after both channels, so the next segment continues where this one ended.
    tail.pos = pos;
}
} // namespace korvel::graph
