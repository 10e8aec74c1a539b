#include "ChannelRender.h"

#include "Engine.h"
#include "Meter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace korvel
{
using namespace graph;

namespace
{
    constexpr float kSilentKeyDb = -59.9f; // a Sidechain In gain at or below this adds nothing

    void clearStereo (juce::AudioBuffer<float>& buffer, int n)
    {
        buffer.setNotClear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), n);
    }

    /** Every buffer a step of node touches holds n samples. */
    bool sized (const Node& node, int n)
    {
        for (auto* b : { &node.in, &node.sc, &node.out, &node.fb })
            if (b->getNumChannels() < 2 || b->getNumSamples() < n)
                return false;
        return true;
    }

    /** A node that only passes its input on: a single undelayed feed into in, rendered this
        segment for all n samples, is handed down (its result and peak become the node's) in
        place of a copy, which is the same; anything else is gathered into out. Returns the
        node's peak. */
    float passOn (Graph& g, const Graph::Step& step, Node& node, int n)
    {
        if (step.feeds.size() == 1)
        {
            const auto& feed = step.feeds.front();
            if (feed.pin != 1 && g.lineOf (feed) == nullptr && feed.src->resultPeak >= 0.0f
                && feed.src->result->getNumSamples() >= n)
            {
                node.result = feed.src->result;
                return feed.src->resultPeak;
            }
        }
        return g.gather (step.feeds, node, node.out, n);
    }
} // namespace

int sidechainMask (const Graph& graph, int c)
{
    int mask = 0;
    for (auto& step : graph.plan.steps)
    {
        const auto& node = *step.node;
        if (node.type != key || ! node.on.load (std::memory_order_relaxed))
            continue;
        for (int k = 0; k < kNumChannels; ++k)
            if (node.params[(size_t) k].load (std::memory_order_relaxed) >= 0.5f)
                mask |= 1 << k;
    }
    return mask & ~(1 << c);
}

std::array<int, 8> processingOrder (const std::array<int, 8>& masks)
{
    std::array<int, 8> order {};
    int done = 0; // bit k: channel k is in the order
    for (int slot = 0; slot < kNumChannels; ++slot)
    {
        int next = -1, firstLeft = -1;
        for (int c = 0; c < kNumChannels && next < 0; ++c)
        {
            if ((done & (1 << c)) != 0)
                continue;
            if (firstLeft < 0)
                firstLeft = c;
            if ((masks[(size_t) c] & ~done) == 0)
                next = c;
        }
        if (next < 0)
            next = firstLeft; // a cycle: its lowest member reads its sources' previous segment
        order[(size_t) slot] = next;
        done |= 1 << next;
    }
    return order;
}

void Engine::renderChannels (int n, const Transport& transport)
{
    int sides[kNumChannels];
    std::array<int, 8> masks {};
    for (int c = 0; c < kNumChannels; ++c)
    {
        sides[c] = sideCount[c].load (std::memory_order_relaxed);
        graphLocked[c] = graphs[c].lock.tryEnter();
        masks[(size_t) c] = graphLocked[c] ? sidechainMask (graphs[c], c) : 0;
    }

    for (const int c : processingOrder (masks))
    {
        // A side bus that no Sidechain Out added into is still silent throughout.
        if (sideHeld[c])
        {
            clearStereo (chanSide[c], chanSide[c].getNumSamples());
            sideHeld[c] = false;
        }
        chanSilent[c] = true; // until an Output with a feed writes chanOut
        if (graphLocked[c])
            renderGraph (c, n, transport, sides);
        else
            silenceOut (c, n);
        sideCount[c].store (n, std::memory_order_relaxed);
        sides[c] = n;
    }

    for (int c = 0; c < kNumChannels; ++c)
        if (graphLocked[c])
        {
            graphs[c].lock.exit();
            graphLocked[c] = false;
        }
}

void Engine::silenceOut (int c, int n)
{
    if (chanZeros[c] >= n)
        return;
    clearStereo (chanOut[c], n);
    chanZeros[c] = n;
}

void Engine::renderGraph (int c, int n, const Transport& transport, const int* sides)
{
    auto& g = graphs[c];
    // A note that arrives after the load is the next segment's, as after the exchange.
    const bool noteOn = g.noteArrived.load (std::memory_order_relaxed) && g.noteArrived.exchange (false);
    float scratch[kNumNodeParams]; // the parameter snapshot of one built-in node, zeroed before its first use
    bool scratchZeroed = false;
    bool outputWritten = false;

    for (auto& step : g.plan.steps)
    {
        auto& node = *step.node;
        if (! sized (node, n))
            continue; // not prepared for this segment length: its output stays as it was
        node.out.setNotClear();
        float* outL = node.out.getWritePointer (0);
        float* outR = node.out.getWritePointer (1);
        const bool on = node.on.load (std::memory_order_relaxed);
        float peak = 0.0f; // of out, both channels; a cleared out has none
        bool played = false; // out was written after its gather or clear: its peak is found after

        switch (node.type)
        {
            case vsti:
                clearStereo (node.out, n);
                if (on && node.plugin != nullptr && node.plugin->instance != nullptr)
                {
                    // Each instrument gets its own copy: a plug-in may rewrite the buffer it is given.
                    node.midi.clear();
                    node.midi.addEvents (chanMidi[c], 0, n, 0);
                    node.plugin->play (outL, outR, n, node.midi, true);
                    played = true;
                }
                break;

            case vstfx:
                if (! (on && node.plugin != nullptr && node.plugin->instance != nullptr))
                    peak = passOn (g, step, node, n);
                else
                {
                    g.gather (step.feeds, node, node.out, n);
                    node.plugin->play (outL, outR, n, node.plugin->midi, false); // play empties that MIDI first
                    played = true;
                }
                break;

            case feedback:
            {
                clearStereo (node.out, n);
                if (! on)
                    break;
                const int m = juce::jmin (n, node.fbCount);
                float gain = juce::jlimit (0.0f, 1.0f, node.params[0].load (std::memory_order_relaxed));
                if (node.params[1].load (std::memory_order_relaxed) > 0.5f)
                    gain = -gain;
                if (m > 0)
                    for (int ch = 0; ch < 2; ++ch)
                        juce::FloatVectorOperations::multiply (node.out.getWritePointer (ch), node.fb.getReadPointer (ch), gain, m);
                played = m > 0;
                break;
            }

            case key:
                clearStereo (node.out, n);
                if (! on)
                    break;
                for (int k = 0; k < kNumChannels; ++k)
                {
                    const float db = node.params[(size_t) (8 + k)].load (std::memory_order_relaxed);
                    if (k == c || node.params[(size_t) k].load (std::memory_order_relaxed) < 0.5f || ! (db > kSilentKeyDb))
                        continue;
                    const int m = juce::jmin (n, sides[k], chanSide[k].getNumSamples());
                    if (m <= 0)
                        continue;
                    const float gain = std::pow (10.0f, 0.05f * db);
                    for (int ch = 0; ch < 2; ++ch)
                        juce::FloatVectorOperations::addWithMultiply (node.out.getWritePointer (ch), chanSide[k].getReadPointer (ch), gain, m);
                    played = true;
                }
                break;

            case output:
                outputWritten = true;
                if (step.feeds.empty())
                {
                    silenceOut (c, n); // what gathering nothing writes
                    continue;
                }
                g.gather (step.feeds, node, chanOut[c], n);
                chanZeros[c] = 0;
                chanSilent[c] = std::none_of (step.feeds.begin(), step.feeds.end(), [] (const Graph::Feed& f) { return f.pin != 1; });
                continue; // an Output keeps no peak

            case scout:
                peak = g.gather (step.feeds, node, node.out, n);
                if (on)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        juce::FloatVectorOperations::add (chanSide[c].getWritePointer (ch), node.out.getReadPointer (ch), n);
                    sideHeld[c] = true;
                }
                break;

            default: // the built-in effects
                if (! (on && node.dsp != nullptr))
                    peak = passOn (g, step, node, n);
                else
                {
                    g.gather (step.feeds, node, node.out, n);
                    if (! scratchZeroed)
                    {
                        std::fill (std::begin (scratch), std::end (scratch), 0.0f);
                        scratchZeroed = true;
                    }
                    const int count = builtInCount (node.type);
                    for (int i = 0; i < count; ++i)
                        scratch[i] = node.params[(size_t) i].load (std::memory_order_relaxed);
                    if (noteOn)
                        node.dsp->noteOn();
                    node.dsp->midi = &chanMidi[c];
                    const bool keyed = node.type == dyneq;
                    node.dsp->process (outL, outR, n,
                                       keyed ? node.sc.getReadPointer (0) : nullptr,
                                       keyed ? node.sc.getReadPointer (1) : nullptr,
                                       transport, scratch);
                    played = true;
                }
                break;
        }

        if (played)
            peak = juce::jmax (peakOf (outL, n), peakOf (outR, n));
        node.resultPeak = peak;
        raisePeak (node.peak, peak);
    }

    g.captureFeedbacks (n);
    if (! outputWritten)
        silenceOut (c, n);
    if (g.tail.length > 0)
    {
        chanSilent[c] = false; // the line hands back what it held
        chanZeros[c] = 0;
    }
    g.runTail (chanOut[c].getWritePointer (0), chanOut[c].getWritePointer (1), n);

    // A hand-down lasts one segment: between segments every node's result is its own out, so
    // none points into a node a new plan has let go.
    for (auto& step : g.plan.steps)
    {
        step.node->result = &step.node->out;
        step.node->resultPeak = -1.0f;
    }
}
} // namespace korvel
