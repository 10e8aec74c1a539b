// libFuzzer target: bytes through the untrusted-XML reader into sets::apply on a fresh
// engine. Whatever the input, every stored value must be finite and in range, each graph
// must hold at most 40 nodes with one Output and unique uids, and write -> apply -> write
// must give the same bytes. Any violation aborts with a message.

#include "engine/Engine.h"
#include "engine/Macros.h"
#include "sets/SafeXml.h"
#include "sets/SetReader.h"
#include "sets/SetWriter.h"
#include "support/FreshHome.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

using namespace korvel;

namespace
{
// Aborting is what makes libFuzzer report the input as a crash and keep it. The meaning of a, b
// and v depends on the call: often a channel and an index or value, but a uid or a wire's ends in
// the graph checks.
[[noreturn]] void fail (const char* what, int a = 0, int b = 0, double v = 0.0)
{
    std::fprintf (stderr, "set fuzz violation: %s (%d, %d, %g)\n", what, a, b, v);
    std::fflush (stderr);
    std::abort();
}

// Returns only when ok holds, so the lines after a call may rely on what it checked, such as a
// pointer not being null.
void expect (bool ok, const char* what, int a = 0, int b = 0, double v = 0.0)
{
    if (! ok)
        fail (what, a, b, v);
}

void inRange (float v, float lo, float hi, const char* what, int a, int b)
{
    expect (std::isfinite (v) && v >= lo && v <= hi, what, a, b, (double) v);
}

// Nodes are walked first to collect their uids, because the wire checks at the end need the full
// set. c is only the channel number for the message.
void checkGraph (const graph::Graph& g, int c)
{
    expect (g.nodes.size() <= (size_t) graph::Graph::kMaxNodes, "more than 40 nodes", c, (int) g.nodes.size());

    int outputs = 0;
    std::set<int> uids;
    for (auto& node : g.nodes)
    {
        expect (node != nullptr, "null node", c);
        const int uid = node->uid;
        expect (uid >= 1, "uid below 1", c, uid);
        // insert gives false in second when the uid is already there, so one call both records it
        // and finds duplicates.
        expect (uids.insert (uid).second, "duplicate uid", c, uid);
        // New ids must start above every uid in use. A uid of INT_MAX has no larger int, so nextId
        // may equal it in that case alone.
        expect (uid < g.nextId || g.nextId == INT_MAX, "nextId not past a uid", c, uid);
        // Has to pass before the type is used below to look up parameter counts and rows.
        expect (node->type >= 0 && node->type < graph::numTypes, "node type", c, node->type);
        outputs += node->type == graph::output ? 1 : 0;
        expect (std::isfinite (node->x) && std::isfinite (node->y), "position not finite", c, uid);

        // Every slot must be finite, even those the node type does not use; the next loop holds
        // only the type's own parameters to their table ranges.
        for (int i = 0; i < graph::kNumNodeParams; ++i)
            expect (std::isfinite (node->params[(size_t) i].load()), "node parameter not finite", uid, i);
        for (int i = 0; i < graph::builtInCount (node->type); ++i)
        {
            const auto* row = graph::builtInParam (node->type, i);
            inRange (node->get (i), row->min, row->max, "node parameter out of range", uid, i);
        }
    }
    expect (outputs == 1, "Output count", c, outputs);

    for (auto& w : g.wires)
    {
        expect (uids.count (w.src) == 1 && uids.count (w.dst) == 1, "wire to a missing node", w.src, w.dst);
        expect (w.pin == 0 || w.pin == 1, "wire pin", w.src, w.pin);
    }
}

// Reads the engine and changes nothing, so it can run between apply and capture without affecting
// the round trip.
void checkEngine (const Engine& e, const sets::Info& info)
{
    for (int i = 0; i < kNumMasterParams; ++i)
    {
        const auto& row = masterParamInfo (i);
        inRange (e.master[i].load(), row.min, row.max, "master parameter", i, 0);
    }

    for (int c = 0; c < kNumChannels; ++c)
    {
        expect (info.bank[c] >= 0 && info.bank[c] <= 3, "bank", c, info.bank[c]);
        expect (info.variation[c] >= 0 && info.variation[c] <= 7, "variation", c, info.variation[c]);

        const auto& ch = e.channels[c];
        for (int i = 0; i < kNumChanParams; ++i)
        {
            const auto& row = chanParamInfo (i);
            inRange (ch.params[i].load(), row.min, row.max, "channel parameter", c, i);
        }

        const auto& g = e.graphs[c];
        checkGraph (g, c);

        for (int m = 0; m < kNumMacros; ++m)
        {
            inRange (ch.macros[m].value.load(), 0.0f, 1.0f, "macro value", c, m);
            // One int holds the whole target: 0 is none, kind 1 is a channel parameter offset from
            // channelCode (0), and kind 2 packs a node uid with a parameter. Rebuilding a kind 2
            // code from its two parts must give the same int, which shows that neither part
            // spilled into the other.
            const int code = ch.macros[m].target.load();
            const int kind = macros::kindOf (code);
            if (kind == 1)
                expect (code - macros::channelCode (0) >= 0 && code - macros::channelCode (0) < kNumChanParams,
                        "channel macro code", c, code);
            else if (kind == 2)
                // A target whose node is gone is allowed (it writes "none"); an aliased uid is not.
                expect (macros::uidOf (code) >= 1 && code == macros::nodeCode (macros::uidOf (code), macros::paramOf (code)),
                        "node macro code", c, code);
            else
                expect (code == 0, "macro code", c, code);
        }

        const auto& chan = e.sequencer.chans[c];
        expect (chan.selected.load() >= 0 && chan.selected.load() < seq::kNumSlots, "selected slot", c, chan.selected.load());
        for (int s = 0; s < seq::kNumSlots; ++s)
        {
            const auto p = e.sequencer.copy (c, s);
            expect (p.bars == 1 || p.bars == 2 || p.bars == 4, "bars", c, p.bars);
            expect (p.grid >= 0 && p.grid <= 6, "grid", c, p.grid);
            expect (p.numerator >= 1 && p.numerator <= 32, "numerator", c, p.numerator);
            expect (p.denominator == 2 || p.denominator == 4 || p.denominator == 8 || p.denominator == 16, "denominator", c, p.denominator);
            // Only negative ends are refused; the order of start and end is not checked here.
            expect (p.loopStart >= 0 && p.loopEnd >= 0, "loop", p.loopStart, p.loopEnd);
            expect (p.swing >= 50 && p.swing <= 75, "swing", c, p.swing);
            expect (p.notes.size() <= (size_t) seq::kMaxNotes, "note count", c, (int) p.notes.size());
            // The count is stored apart from the notes, so it must agree with the copied pattern
            // for every slot, not just the selected one.
            expect (chan.noteCount[s].load() == (int) p.notes.size(), "stored note count", c, s);
            // This is 1073741823, so the largest start plus the largest length is 2147483646,
            // which still fits a 32-bit int.
            constexpr int maxTicks = (1 << 30) - 1;
            for (auto& n : p.notes)
            {
                expect (n.start >= 0 && n.start <= maxTicks, "note start", c, n.start);
                expect (n.length >= 1 && n.length <= maxTicks, "note length", c, n.length);
                expect (n.key >= 0 && n.key <= 127, "note key", c, n.key);
                expect (n.velocity >= 1 && n.velocity <= 127, "note velocity", c, n.velocity);
            }
        }
    }

    // Empty rack slots, and inserts without an fx, are allowed and passed over.
    for (auto& insert : e.rack.inserts)
        if (insert != nullptr && insert->fx != nullptr)
            for (int i = 0; i < inserts::numParams (insert->fx->kind); ++i)
            {
                const auto* row = inserts::param (insert->fx->kind, i);
                inRange (insert->fx->params[(size_t) i].load(), row->min, row->max, "insert parameter", insert->fx->kind, i);
            }
}

// The first engine takes the fuzzed set and the second takes what the first one wrote.
Engine* first = nullptr;
Engine* second = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Settings and plug-in lists go to a private HOME; JUCE starts once for the process.
    static test::FreshHome home ("korvel-fuzz");
    // JUCE has to be running before the engines are made, and the private HOME has to be in place
    // before either.
    static juce::ScopedJuceInitialiser_GUI juce;
    // Making an engine costs far more than reading a set, and apply resets every part of it a
    // set holds, so two engines serve every input; they live as long as the process.
    first = new Engine();
    second = new Engine();
    return 0;
}

// Input that is refused returns 0 and counts as a normal run; only a broken rule ends the process.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto xml = sets::parseUntrustedXml (data, size);
    if (xml == nullptr)
        return 0;

    auto& engine = *first;
    sets::Info info;
    std::vector<sets::PluginToLoad> list;
    const bool applied = sets::apply (*xml, engine, info, list);
    // Comes before the test of applied on purpose: a refused set must also leave the engine, and
    // the fresh info, within range.
    checkEngine (engine, info);
    if (! applied)
        return 0;

    // What was read writes, reads back and writes the same bytes.
    const auto written = sets::capture (engine, info)->toString();
    // Goes through the same reader as the fuzzed bytes, so a set that can be saved but not loaded
    // counts as a failure.
    auto again = sets::parseUntrustedXml (written);
    expect (again != nullptr, "the safe reader refuses a written set");

    // A separate engine is used because a value the writer dropped would still be sitting in the
    // first one and could hide the loss.
    auto& back = *second;
    sets::Info backInfo;
    std::vector<sets::PluginToLoad> backList;
    expect (sets::apply (*again, back, backInfo, backList), "a written set does not apply");
    checkEngine (back, backInfo);
    const auto rewritten = sets::capture (back, backInfo)->toString();
    // The two writes are compared with each other, not with the input, because reading may already
    // have pulled values into range. From the first write on, nothing may change. Both texts are
    // printed before the abort so the difference can be found.
    if (rewritten != written)
    {
        std::fprintf (stderr, "first write:\n%s\nsecond write:\n%s\n", written.toRawUTF8(), rewritten.toRawUTF8());
        fail ("write, apply, write differs");
    }
    return 0;
}
