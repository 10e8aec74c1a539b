/*
 * Sets in older formats are applied to a fresh processor and compared with the engine state they
 * should turn into, then written out and read again to show that the result is stable. Loaded does
 * the work in its constructor: it optionally prepares the link table, snapshots it, parses,
 * applies and runs the restore chain. The first test is a table of fixtures, each with its own
 * check on the loaded engine. The second takes every XML file in the folder and compares text with
 * text. Each load has its own processor, and callers must assert applied before trusting the rest.
 */
#include "dsp/MasterSpecs.h"
#include "engine/KorvelProcessor.h"
#include "engine/Macros.h"
#include "sets/SafeXml.h"
#include "sets/SetWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace korvel;

namespace
{
const juce::File oldSets = juce::File (KORVEL_SET_FIXTURE_DIR).getChildFile ("old");

/** A processor that applied a set and ran its restore chain; with only built-in inserts
    listed, the chain is done when restoreNext returns. */
struct Loaded
{
    explicit Loaded (const juce::String& xml, const std::function<void (link::Map&)>& before = {})
    {
        // Keeps the link pump's timer from firing, so the link table changes only through the
        // calls made here.
        p.linkPump.stopTimer();
        if (before)
            before (e.links);
        // Taken after before has run and ahead of the set, so a later difference can only come
        // from applying the set.
        linksBefore = e.links.toXml()->toString();
        auto set = sets::parseUntrustedXml (xml);
        EXPECT_NE (set, nullptr) << xml;
        // ASSERT can't be used in a constructor, so a parse failure is reported above and leaves
        // applied false for the caller to assert.
        applied = set != nullptr && p.applySet (*set);
        p.restoreNext();
    }

    juce::String written() const { return sets::capture (e, p.info)->toString(); }

    KorvelProcessor p;
    // Bound to the engine p creates, so p has to stay declared above it.
    Engine& e = *p.engine;
    juce::String linksBefore;
    bool applied = false;
};

juce::String fixture (const juce::String& name) { return oldSets.getChildFile (name).loadFileAsString(); }

/** The only node of type in g, or null when there is none or more than one. */
const graph::Node* single (const graph::Graph& g, int type)
{
    const graph::Node* found = nullptr;
    for (auto& n : g.nodes)
        if (n->type == type)
        {
            // A second match gives null, so a caller's ASSERT_NE against null also proves that the
            // node wasn't added twice.
            if (found != nullptr)
                return nullptr;
            found = n.get();
        }
    return found;
}

float param (const graph::Node& node, const char* id) { return node.get (node.paramFromId (id)); }

bool hasWire (const graph::Graph& g, int src, int dst)
{
    // Looks for a third value of 0 only; a wire between the same nodes with another value there
    // isn't found.
    return std::find (g.wires.begin(), g.wires.end(), graph::Wire { src, dst, 0 }) != g.wires.end();
}

/** Whether every source of a wire into the Output also feeds the Sidechain Out. */
bool sidechainOutFedFromOutput (const graph::Graph& g)
{
    const auto* out = single (g, graph::output);
    const auto* side = single (g, graph::scout);
    if (out == nullptr || side == nullptr)
        return false;
    // Counted so that an Output with no wires gives false instead of passing for lack of anything
    // to compare. With wires from 2 and 3 into the Output, both 2 and 3 must also reach the
    // Sidechain Out; further wires into that node are not noticed.
    int sources = 0;
    for (auto& w : g.wires)
        if (w.dst == out->uid)
        {
            ++sources;
            if (! hasWire (g, w.src, side->uid))
                return false;
        }
    return sources > 0;
}

// For graphs that had neither node before loading. The ASSERTs leave only this helper, so the
// calling check carries on after a failure.
void expectSidechainNodes (const graph::Graph& g, juce::Point<float> in, juce::Point<float> out)
{
    const auto* key = single (g, graph::key);
    const auto* scout = single (g, graph::scout);
    ASSERT_NE (key, nullptr);
    ASSERT_NE (scout, nullptr);
    EXPECT_EQ (juce::Point<float> (key->x, key->y), in);
    EXPECT_EQ (juce::Point<float> (scout->x, scout->y), out);
    EXPECT_EQ (scout->uid, key->uid + 1) << "In, then Out, from the graph's next uids";
    // Together with the line above this pins both uids to the end of the graph: if nextId is 9, In
    // is 7 and Out is 8.
    EXPECT_EQ (scout->uid, g.nextId - 1);
}

/** The channel index rule of versions 1 and 2: index n lands in channel n (from 0) except
    index 1 in the first; index 8 is dropped and the second channel is never filled. */
void expectOldChannelIndexes (Loaded& l)
{
    // The volumes tell the old indexes apart: -1 in the first channel came from index 1, -2 in the
    // third from index 2, down to -7 in the last. The 0 in the second shows that nothing was
    // stored there.
    const float volumes[kNumChannels] = { -1.0f, 0.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f, -7.0f };
    for (int c = 0; c < kNumChannels; ++c)
        EXPECT_FLOAT_EQ (l.e.channels[c].params[chan::volume].load(), volumes[c]) << "channel " << c;
}
} // namespace

TEST (OldSets, ConvertOnApply)
{
    // Each row is a fixture, an optional step on the link table before loading, and the check. An
    // empty before is skipped by Loaded.
    const struct
    {
        const char* fixture;
        std::function<void (link::Map&)> before;
        std::function<void (Loaded&)> check;
    } rows[] = {
        { "v2-channels.xml", {}, expectOldChannelIndexes },
        { "no-version-channels.xml", {}, expectOldChannelIndexes },
        { "below-1-channels.xml", {}, expectOldChannelIndexes },
        { "v4-macros.xml", {}, [] (Loaded& l)
          {
              // Expected targets are built from parameter ids, so the check holds if parameters
              // are renumbered. Both node targets refer to uid 6, which has to survive loading for
              // the macros to keep their meaning.
              const auto& m = l.e.channels[0].macros;
              EXPECT_EQ (m[0].target.load(), macros::channelCode (chan::octave));
              EXPECT_FLOAT_EQ (m[0].value.load(), 0.5f);
              EXPECT_EQ (m[1].target.load(), macros::nodeCode (6, graph::paramFromId (graph::filter, "cut")));
              EXPECT_EQ (m[2].target.load(), macros::nodeCode (6, graph::paramFromId (graph::filter, "res")));
              EXPECT_FLOAT_EQ (m[1].value.load(), 0.5f);
          } },
        { "v5-below-300.xml", {}, [] (Loaded& l)
          {
              const auto& g = l.e.graphs[0];
              expectSidechainNodes (g, { 300.0f, 480.0f }, { 900.0f, 480.0f });
              EXPECT_EQ (l.e.channels[0].macros[0].target.load(), macros::channelCode (chan::volume)) << "version 5 reads its macros";
          } },
        { "v5-below-220.xml", {}, [] (Loaded& l)
          {
              // The far x is compared exactly, which works because 1.0e8 has an exact float value.
              expectSidechainNodes (l.e.graphs[0], { 40.0f, 400.0f }, { 1.0e8f, 400.0f });
          } },
        { "v5-has-sidechain-in.xml", {}, [] (Loaded& l)
          {
              const auto& g = l.e.graphs[0];
              // The In found below still has uid 2, so the set's own node was kept and only the
              // Out is new.
              ASSERT_EQ (g.nodes.size(), 3u);
              EXPECT_EQ (single (g, graph::key)->uid, 2);
              const auto* scout = single (g, graph::scout);
              ASSERT_NE (scout, nullptr);
              EXPECT_EQ (juce::Point<float> (scout->x, scout->y), juce::Point<float> (700.0f, 400.0f));
          } },
        { "v5-39-nodes.xml", {}, [] (Loaded& l)
          {
              const auto& g = l.e.graphs[0];
              // Nodes are added up to 40: the In takes the last place and the Out is left out
              // without failing the load.
              EXPECT_EQ (g.nodes.size(), 40u);
              ASSERT_NE (single (g, graph::key), nullptr) << "the first node it lacks still fits";
              EXPECT_EQ (single (g, graph::key)->x, 0.0f);
              EXPECT_EQ (single (g, graph::scout), nullptr);
          } },
        { "v6-wah.xml", {}, [] (Loaded& l)
          {
              const auto& rack = l.e.rack.inserts;
              ASSERT_EQ (rack.size(), 4u);
              // The set's own Wah comes first and is on. The three after it are added switched off
              // and at their initial values, so they don't change how the set sounds.
              const int kinds[] = { inserts::wah, inserts::drive, inserts::width, inserts::limiter };
              for (size_t i = 0; i < rack.size(); ++i)
              {
                  ASSERT_NE (rack[i]->fx, nullptr);
                  EXPECT_EQ (rack[i]->fx->kind, kinds[i]);
                  EXPECT_EQ (rack[i]->on.load(), i == 0);
              }
              EXPECT_FLOAT_EQ (rack[0]->fx->params[0].load(), 30.0f);
              // Starts at 1 because the first insert carries the set's value, 30, rather than its
              // defaults.
              for (size_t i = 1; i < rack.size(); ++i)
                  for (int j = 0; j < inserts::numParams (kinds[i]); ++j)
                      EXPECT_EQ (rack[i]->fx->params[(size_t) j].load(), inserts::param (kinds[i], j)->init) << kinds[i] << ":" << j;
              EXPECT_EQ (l.e.graphs[0].nodes.size(), 1u) << "version 6 adds no sidechain nodes";
          } },
        { "v6-eight-fx.xml", {}, [] (Loaded& l)
          {
              const auto& rack = l.e.rack.inserts;
              // Eight inserts leave no place for added ones. Added ones are off, as in the row
              // above, so the last one being on marks it as the set's.
              ASSERT_EQ (rack.size(), 8u);
              EXPECT_EQ (rack[7]->fx->kind, inserts::drive);
              EXPECT_TRUE (rack[7]->on.load()) << "the set's own Drive, not a seeded one";
          } },
        { "dyneq.xml", {}, [] (Loaded& l)
          {
              const auto& g = l.e.graphs[0];
              // Grouped by node uid. Uid 2 covers a full conversion, 3 and 4 the ends and middle
              // of Duck, and 5 missing or unusable values.
              const struct { int uid; const char* id; float value; } values[] = {
                  { 2, "b1On", 0.0f }, { 2, "b1Freq", 250.0f }, { 2, "b1Q", 2.0f }, { 2, "b1Gain", 0.5f },
                  { 2, "b1Duck", 0.2506f }, { 2, "b1Thresh", -20.0f }, { 2, "b1Ratio", 8.0f },
                  { 2, "b1Attack", 5.0f }, { 2, "b1Release", 300.0f },
                  { 2, "b2On", 1.0f }, { 2, "b2Freq", 3000.0f }, { 2, "b2Q", 0.8f }, { 2, "b2Gain", 0.5f },
                  { 2, "b2Duck", 0.3540f }, { 2, "b2Thresh", -32.0f }, { 2, "b2Ratio", 4.0f },
                  { 2, "b2Attack", 2.0f }, { 2, "b2Release", 160.0f }, { 2, "b3On", 0.0f }, { 2, "b4On", 0.0f },
                  { 3, "b1Freq", 60.0f }, { 3, "b1Duck", 0.5f }, { 3, "b2Duck", 0.75f },
                  { 4, "b1Duck", 1.0f }, { 4, "b2Duck", 0.0f },
                  // NaN counts as missing; ordinary "p_" values of the new bands stay unless converted.
                  { 5, "b1Freq", 100.0f }, { 5, "b1Duck", 0.2506f }, { 5, "b2Duck", 0.2506f }, { 5, "b2Q", 0.8f },
                  { 5, "b2Freq", 1500.0f }, { 5, "b3Freq", 3000.0f }, { 5, "b3On", 0.0f }, { 5, "b4On", 0.0f },
              };
              for (auto& v : values)
              {
                  const auto* node = g.find (v.uid);
                  ASSERT_NE (node, nullptr);
                  // The tolerance fits values written to four decimals, such as 0.2506.
                  EXPECT_NEAR (param (*node, v.id), v.value, 5.0e-5f) << v.uid << " " << v.id;
              }

              // The fader law gives Duck the old cut back.
              const struct { int uid; const char* id; float depth; } cuts[] = {
                  { 2, "b1Duck", 12.0f }, { 2, "b2Duck", 6.0f }, { 3, "b1Duck", 0.0f }, { 3, "b2Duck", -12.5f },
              };
              for (auto& c : cuts)
                  EXPECT_NEAR (Halvard::trackVolumeGain (param (*g.find (c.uid), c.id)), std::pow (10.0f, -c.depth / 20.0f), 1.0e-3f) << c.depth;

              // Without "p_b1_freq" nothing is converted.
              const auto* plain = g.find (6);
              // Goes through every built-in parameter and compares exactly, so even a rounding of
              // an untouched value would show.
              for (int i = 0; i < graph::builtInCount (graph::dyneq); ++i)
                  EXPECT_EQ (plain->get (i), graph::builtInParam (graph::dyneq, i)->init) << i;
          } },
        { "sidechain-source.xml", {}, [] (Loaded& l)
          {
              const auto* own = single (l.e.graphs[3], graph::key);
              ASSERT_NE (own, nullptr);
              // Sixteen values: entry n of the first eight switches channel n on as a source, and
              // entry 8 + n is its gain.
              for (int i = 0; i < 16; ++i)
                  EXPECT_EQ (own->get (i), 0.0f) << "its own channel changes nothing: " << i;

              const auto* key = single (l.e.graphs[0], graph::key);
              ASSERT_NE (key, nullptr);
              // Only the old source, channel 3, may be on. Its gain of -3 sits at index 11.
              for (int i = 0; i < 8; ++i)
                  EXPECT_EQ (key->get (i), i == 3 ? 1.0f : 0.0f) << i;
              EXPECT_FLOAT_EQ (key->get (8 + 3), -3.0f);

              const auto& fed = l.e.graphs[3];
              // The other half of the conversion lies in the source channel's graph, where both 2
              // and 3 must feed node 4.
              EXPECT_TRUE (hasWire (fed, 2, 4));
              EXPECT_TRUE (hasWire (fed, 3, 4));
          } },
        { "sidechain-source-default-graph.xml", {}, [] (Loaded& l)
          {
              // Found by uid because this graph has two such nodes, for which single would return
              // null.
              const auto* first = l.e.graphs[0].find (2);
              const auto* clamped = l.e.graphs[0].find (3);
              ASSERT_NE (first, nullptr);
              ASSERT_NE (clamped, nullptr);
              EXPECT_EQ (first->get (3), 1.0f);
              EXPECT_EQ (first->get (8 + 3), 0.0f) << "a NaN gain counts as missing";
              EXPECT_EQ (clamped->get (7), 1.0f);
              EXPECT_EQ (clamped->get (8 + 7), -60.0f);
              for (int c = 0; c < kNumChannels; ++c)
                  EXPECT_EQ (sidechainOutFedFromOutput (l.e.graphs[c]), c == 3 || c == 7) << "channel " << c;
          } },
        { "learn.xml",
          [] (link::Map& links)
          {
              // Made before the set arrives. One occupies CC 30 and the other the bank of channel
              // 3, so the set's own wishes for either must give way.
              links.assign ({ 2, 0, 30 }, link::Target (link::Target::masterParam, 8, mst::volume), link::knob);
              links.assign ({ 1, 5, 60 }, link::Target (link::Target::bank, 3, 0), link::toggle);
          },
          [] (Loaded& l)
          {
              auto& links = l.e.links;
              // Gives -1 for a target without a link as well as for a slot without a key.
              const auto keyOf = [&] (int kind, int channel)
              {
                  const int s = links.find (link::Target (kind, channel, 0));
                  return s < 0 ? -1 : links.slots[s].key.load();
              };
              EXPECT_EQ (keyOf (link::Target::bank, 0), (link::Source { 2, 0, 20 }.packed()));
              // Old texts are channel:CC with channels counted from 1, so source channel 15 is the
              // sixteenth. That explains the refusals below: 0 and 17 are no MIDI channels, and
              // 200 is above the highest CC, 127.
              EXPECT_EQ (keyOf (link::Target::variation, 0), (link::Source { 2, 15, 127 }.packed()));
              EXPECT_EQ (links.slots[links.find (link::Target (link::Target::bank, 0, 0))].mode.load(), link::knob);
              EXPECT_EQ (keyOf (link::Target::bank, 1), -1) << "0:20";
              EXPECT_EQ (keyOf (link::Target::variation, 1), -1) << "1:200";
              EXPECT_EQ (keyOf (link::Target::bank, 2), -1) << "CC 30 was linked already";
              EXPECT_NE (links.find (link::Target (link::Target::masterParam, 8, mst::volume)), -1);
              EXPECT_EQ (keyOf (link::Target::bank, 3), (link::Source { 1, 5, 60 }.packed())) << "the bank was linked already";
              EXPECT_EQ (keyOf (link::Target::bank, 4), -1) << "CC 20 went to the first channel";
              EXPECT_EQ (keyOf (link::Target::variation, 4), -1) << "17:1";

              int used = 0;
              for (auto& slot : links.slots)
                  used += slot.key.load() >= 0 ? 1 : 0;
              // The two links made beforehand plus bank and variation of the first channel; a free
              // slot has a negative key.
              EXPECT_EQ (used, 4);

              // The links are the table's, not the set's: the next set keeps them.
              const auto table = links.toXml()->toString();
              // A set that mentions no links at all, so a table rebuilt from the set would come
              // out empty here.
              ASSERT_TRUE (l.p.applySet (*sets::parseUntrustedXml ("<KORVELSET version=\"7\"/>")));
              EXPECT_EQ (links.toXml()->toString(), table);
          } },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.fixture);
        const auto xml = fixture (row.fixture);
        // A fixture that can't be read loads as empty text and is caught here, before the parser
        // reports something less clear.
        ASSERT_TRUE (xml.isNotEmpty());
        Loaded l (xml, row.before);
        // Ends the whole test at this row, while an ASSERT inside a check ends only that check.
        ASSERT_TRUE (l.applied);
        row.check (l);
    }
}

TEST (OldSets, WriteAsVersion7AndReadBackUnchanged)
{
    // Taken from the folder rather than from the table above, so a newly added fixture is covered
    // without a change here.
    const auto files = oldSets.findChildFiles (juce::File::findFiles, false, "*.xml");
    // Without it an empty folder would pass with nothing tested.
    ASSERT_FALSE (files.isEmpty());
    for (auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        Loaded first (file.loadFileAsString());
        ASSERT_TRUE (first.applied);
        const auto written = first.written();
        EXPECT_TRUE (written.contains ("<KORVELSET version=\"7\""));
        // Spellings of the old formats. One of them in the output would have the next load convert
        // values a second time.
        for (auto* old : { "_learn=", "p_b1_", "p_b2_", "p_source=", "p_gain=" })
            EXPECT_FALSE (written.contains (old)) << old;

        Loaded second (written);
        ASSERT_TRUE (second.applied);
        // Compared with the first output, not with the fixture, whose format is allowed to differ:
        // a converted set must no longer change.
        EXPECT_EQ (second.written(), written);
        // Compared with this processor's own starting table, so the check doesn't depend on that
        // table being empty.
        EXPECT_EQ (second.e.links.toXml()->toString(), second.linksBefore) << "the second read links nothing";
    }
}
