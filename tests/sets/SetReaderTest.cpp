/*
 * Feeds small XML sets through juce::parseXML and sets::apply into an Engine, then checks what
 * ends up in its channels, graphs, patterns, macros and master values. A table covers attribute
 * handling, one set of XML and one check per row. Separate tests take the refused root, the note
 * cap, integer parsing, the sidechain wire and non-finite numbers. The last test goes the other
 * way too: it captures an engine, applies the text to a second one and compares the two captures.
 * Since apply lists inserts without adding them, the rack is filled from that list before the
 * comparison.
 */
#include "engine/Engine.h"
#include "engine/Macros.h"
#include "sets/SafeXml.h"
#include "sets/SetReader.h"
#include "sets/SetWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

using namespace korvel;

namespace
{
// Applies one XML text to a new engine and keeps what apply filled in, so a check can look at the
// engine, the info and the plug-in list together. EXPECT_NE records a parse failure without
// stopping, so the null test after it is what prevents the dereference; applied then stays false.
struct Loaded
{
    Engine engine;
    sets::Info info;
    std::vector<sets::PluginToLoad> list;
    bool applied = false;

    explicit Loaded (const juce::String& xml)
    {
        auto e = juce::parseXML (xml);
        EXPECT_NE (e, nullptr) << xml;
        if (e != nullptr)
            applied = sets::apply (*e, engine, info, list);
    }
};

// The body goes in unescaped, so it has to be well-formed XML already, with quotes and ampersands
// escaped by the caller.
juce::String set (const juce::String& body, const char* version = "7")
{
    return juce::String ("<KORVELSET version=\"") + version + "\" name=\"T\">" + body + "</KORVELSET>";
}

// Turns the state into one string, so two engines can be compared in a single check instead of
// field by field.
juce::String text (const Engine& engine, const sets::Info& info)
{
    return sets::capture (engine, info)->toString();
}

/** The built-in master inserts the list names, added back with their parameters: the part
    of the restore chain these tests need. */
void restoreInserts (Engine& engine, const std::vector<sets::PluginToLoad>& list)
{
    // A negative channel marks a master entry and a kind of 0 or more a built-in insert. External
    // plug-ins and graph nodes are passed over.
    for (auto& entry : list)
        if (entry.channel < 0 && entry.kind >= 0)
            if (auto* insert = engine.rack.find (engine.rack.addBuiltIn (entry.kind)))
            {
                insert->on.store (entry.on);
                // For a built-in insert the state is the text of its own FX element, so its
                // parameters are read back from that element's attributes.
                auto fx = sets::parseUntrustedXml (entry.state);
                // ASSERT leaves this helper and not the test that called it, so the caller goes on
                // with a partly filled rack and fails at its own comparison.
                ASSERT_NE (fx, nullptr);
                // getDoubleAttribute gives 0 for an attribute that is absent, so a parameter the
                // writer left out shows up as 0 here instead of its default.
                for (int i = 0; i < inserts::numParams (entry.kind); ++i)
                    insert->fx->params[(size_t) i].store ((float) fx->getDoubleAttribute (inserts::param (entry.kind, i)->id));
            }
}

// An untouched slot has no notes, 2 bars and a loop that ends at 384. Other pattern fields are not
// looked at.
bool allSlotsDefault (const Engine& engine, int c)
{
    for (int s = 0; s < seq::kNumSlots; ++s)
    {
        const auto p = engine.sequencer.copy (c, s);
        if (! p.notes.empty() || p.bars != 2 || p.loopEnd != 384)
            return false;
    }
    return true;
}
} // namespace

TEST (SetReader, Table)
{
    const struct
    {
        const char* name;
        juce::String xml;
        // Runs after the row's XML has been applied. It takes a mutable Loaded because the checks
        // bind non-const references into the engine.
        std::function<void (Loaded&)> check;
    } rows[] = {
        { "lower-case root", "<korvelset version=\"7\" name=\"low\"/>",
          [] (Loaded& l) { EXPECT_TRUE (l.applied); EXPECT_EQ (l.info.name, "low"); } },
        { "slot names", set ("<CHANNEL index=\"1\"><PATTERN slot=\"b3\" bars=\"4\"/><PATTERN slot=\"E1\" bars=\"4\"/>"
                             "<PATTERN slot=\"A0\" bars=\"4\"/><PATTERN slot=\"A9\" bars=\"4\"/><PATTERN slot=\"A\" bars=\"4\"/></CHANNEL>"),
          [] (Loaded& l)
          {
              // Eight slots to a letter: "b3" is 1 * 8 + 2 = 10, and the letter may be lower case.
              // E1, A0, A9 and a bare "A" name no slot, so the loop below finds the other slots
              // still at 2 bars.
              EXPECT_EQ (l.engine.sequencer.copy (0, 10).bars, 4);
              for (int s = 0; s < seq::kNumSlots; ++s)
              {
                  if (s != 10)
                  {
                      EXPECT_EQ (l.engine.sequencer.copy (0, s).bars, 2) << s;
                  }
              }
          } },
        { "pattern with only a slot", set ("<CHANNEL index=\"1\"><PATTERN slot=\"A2\"/></CHANNEL>"),
          [] (Loaded& l)
          {
              // A PATTERN element without attributes is not the same as no element: it gives 1 bar
              // and a loop end of 0, where an untouched slot has 2 bars and 384.
              const auto p = l.engine.sequencer.copy (0, 1);
              EXPECT_EQ (p.bars, 1);
              EXPECT_EQ (p.loopStart, 0);
              EXPECT_EQ (p.loopEnd, 0);
              EXPECT_EQ (p.grid, 1);
              EXPECT_EQ (p.swing, 50);
          } },
        { "note fields clamped, double spaces", set ("<CHANNEL index=\"1\"><PATTERN slot=\"A1\" notes=\"10:0:200:0  20:5:60:90 x 1:2:3 1:2:3:4:5 \"/></CHANNEL>"),
          [] (Loaded& l)
          {
              const auto p = l.engine.sequencer.copy (0, 0);
              // Five tokens, two notes: "x" and the tokens with three or five fields are dropped,
              // and the double space adds nothing. In the first note length 0 becomes 1, key 200
              // becomes 127 and velocity 0 becomes 1.
              ASSERT_EQ (p.notes.size(), 2u);
              EXPECT_EQ (p.notes[0].start, 10);
              EXPECT_EQ (p.notes[0].length, 1);
              EXPECT_EQ (p.notes[0].key, 127);
              EXPECT_EQ (p.notes[0].velocity, 1);
              EXPECT_EQ (p.notes[1].start, 20);
              EXPECT_EQ (p.notes[1].velocity, 90);
              // The sequencer also keeps an atomic count per slot, which has to agree with the
              // size of the note list.
              EXPECT_EQ (l.engine.sequencer.chans[0].noteCount[0].load(), 2);
          } },
        { "own signature and loop", set ("<CHANNEL index=\"2\"><PATTERN slot=\"D8\" sig=\"own\" own_sig=\"40/3\" loop=\"-5:96\" swing=\"99\" grid=\"1/64T\"/></CHANNEL>"),
          [] (Loaded& l)
          {
              // D8 is 3 * 8 + 7 = 31, the last slot. The numerator 40 is cut to 32, the
              // denominator 3 becomes 4, the loop start -5 becomes 0 and the swing 99 becomes 75.
              const auto p = l.engine.sequencer.copy (1, 31);
              EXPECT_TRUE (p.ownSig);
              EXPECT_EQ (p.numerator, 32);
              EXPECT_EQ (p.denominator, 4);
              EXPECT_EQ (p.loopStart, 0);
              EXPECT_EQ (p.loopEnd, 96);
              EXPECT_EQ (p.swing, 75);
              EXPECT_EQ (p.grid, 6);
          } },
        { "macro targets", set ("<CHANNEL index=\"1\"><GRAPH><NODE uid=\"2\" type=\"output\"/><NODE uid=\"3\" type=\"vsti\"/>"
                                "<NODE uid=\"5\" type=\"filter\"/><NODE uid=\"7\" type=\"gate\"/></GRAPH><MACRO slot=\"1\" dest=\"chan.volume\" value=\"0.3\"/>"
                                "<MACRO slot=\"2\" dest=\"node.5.cut\"/><MACRO slot=\"3\" dest=\"node.7.cut\" value=\"0.25\"/>"
                                "<MACRO slot=\"4\" dest=\"node.3.17\" value=\"2\"/><MACRO slot=\"5\" dest=\"node.3.1a\"/>"
                                "<MACRO slot=\"6\" dest=\"node.3\"/><MACRO slot=\"7\" dest=\"chan.Volume\"/>"
                                "<MACRO slot=\"10\" dest=\"chan.pan\"/><MACRO slot=\"0\" dest=\"chan.pan\"/></CHANNEL>"),
          [] (Loaded& l)
          {
              auto& m = l.engine.channels[0].macros;
              // A channel target is 1 << 29 plus the parameter index, volume being 2. A node
              // target is 1 << 30 plus uid * 8192 plus the parameter index, so cut on node 5 adds
              // 40960 + 1.
              EXPECT_EQ (m[0].target.load(), (1 << 29) + 2);
              EXPECT_FLOAT_EQ (m[0].value.load(), 0.3f);
              EXPECT_EQ (m[1].target.load(), (1 << 30) + 5 * 8192 + 1);
              // A MACRO without a value attribute gets 0.5, the middle of the range.
              EXPECT_FLOAT_EQ (m[1].value.load(), 0.5f);
              EXPECT_EQ (m[2].target.load(), 0); // node 7 is a gate: it has no "cut"
              EXPECT_FLOAT_EQ (m[2].value.load(), 0.25f);
              // A plug-in node takes a parameter number in place of a name. "17" is accepted, but
              // "1a" below is not a number, "node.3" has no parameter part, and "chan.Volume"
              // fails because names are case-sensitive. Those three give target 0.
              EXPECT_EQ (m[3].target.load(), macros::nodeCode (3, 17));
              EXPECT_FLOAT_EQ (m[3].value.load(), 1.0f);
              EXPECT_EQ (m[4].target.load(), 0);
              EXPECT_EQ (m[5].target.load(), 0);
              EXPECT_EQ (m[6].target.load(), 0);
              EXPECT_NE (m[7].target.load(), 0); // no MACRO names it: the default graph's default stays
          } },
        { "macro on a node the graph lacks", set ("<CHANNEL index=\"1\"><GRAPH><NODE uid=\"2\" type=\"output\"/></GRAPH>"
                                                  "<MACRO slot=\"3\" dest=\"node.7.cut\" value=\"0.25\"/></CHANNEL>"),
          [] (Loaded& l)
          {
              // The target and the value are handled apart: a destination that can't be resolved
              // clears the target, yet the value 0.25 is still taken.
              EXPECT_EQ (l.engine.channels[0].macros[2].target.load(), 0);
              EXPECT_FLOAT_EQ (l.engine.channels[0].macros[2].value.load(), 0.25f);
          } },
        { "the same channel twice", set ("<CHANNEL index=\"3\" bank=\"2\" variation=\"4\" volume=\"-6\" pan=\"0.5\"><PATTERN slot=\"A1\" bars=\"4\"/></CHANNEL>"
                                         "<CHANNEL index=\"3\" bank=\"3\" pan=\"-0.25\"><PATTERN slot=\"A2\" bars=\"4\"/></CHANNEL>"),
          [] (Loaded& l)
          {
              // The second element wins as a whole for the channel's own values: its bank 3 is
              // stored as index 2, and the variation and volume it doesn't mention return to 0
              // instead of keeping 4 and -6.
              EXPECT_EQ (l.info.bank[2], 2);
              EXPECT_EQ (l.info.variation[2], 0);
              EXPECT_FLOAT_EQ (l.engine.channels[2].params[chan::volume].load(), 0.0f);
              EXPECT_FLOAT_EQ (l.engine.channels[2].params[chan::pan].load(), -0.25f);
              // Patterns add up across the two elements, unlike the channel values: A1 from the
              // first and A2 from the second are both there.
              EXPECT_EQ (l.engine.sequencer.copy (2, 0).bars, 4);
              EXPECT_EQ (l.engine.sequencer.copy (2, 1).bars, 4);
              // The selected slot follows from bank and variation: 2 * 8 + 0 = 16.
              EXPECT_EQ (l.engine.sequencer.chans[2].selected.load(), 16);
          } },
        { "plug-in paths", set ("<MASTER><FX type=\"plugin\" file=\"plugins/x.vst3\"/><FX type=\"plugin\" on=\"0\" file=\"/p/Echo.vst3\">  7.abc  </FX>"
                                "<FX type=\"drive\" on=\"no\" drive=\"3\"/><FX type=\"Drive\"/><FX type=\"plugin\" tessel=\"t1\"/></MASTER>"
                                "<CHANNEL index=\"2\"><GRAPH><NODE uid=\"5\" type=\"vstfx\" file=\"rel/y.vst3\"/><NODE uid=\"6\" type=\"vsti\"/></GRAPH></CHANNEL>"),
          [] (Loaded& l)
          {
              // Master entries come first in document order, then the graph node. "Drive" with a
              // capital is no known type and the vsti without a file has nothing to load, so
              // neither is listed.
              ASSERT_EQ (l.list.size(), 5u);
              // A relative path is not resolved against some folder. The entry stays in the list
              // with an empty file and name.
              EXPECT_EQ (l.list[0].file, juce::File());
              EXPECT_EQ (l.list[0].name, "");
              EXPECT_EQ (l.list[1].file, juce::File ("/p/Echo.vst3"));
              EXPECT_EQ (l.list[1].name, "Echo");
              EXPECT_EQ (l.list[1].state, "7.abc");
              EXPECT_FALSE (l.list[1].on);
              EXPECT_EQ (l.list[2].kind, 2);
              EXPECT_EQ (l.list[2].name, "Drive");
              EXPECT_FALSE (l.list[2].on);
              EXPECT_EQ (l.list[2].state, "<FX type=\"drive\" on=\"no\" drive=\"3\"/>");
              // With no file to take a name from, the tessel id serves as the name.
              EXPECT_EQ (l.list[3].name, "t1");
              EXPECT_EQ (l.list[4].channel, 1);
              EXPECT_EQ (l.list[4].uid, 5);
              EXPECT_EQ (l.list[4].file, juce::File());
              EXPECT_EQ (l.list[4].name, "");
              // apply lists even the built-in drive and leaves the rack empty; adding inserts is
              // the caller's step, as restoreInserts does.
              EXPECT_TRUE (l.engine.rack.inserts.empty());
          } },
        { "no channels", set ("<MASTER tempo=\"90\"/>"),
          [] (Loaded& l)
          {
              // A new engine is the reference, so this row keeps holding when the default graph
              // changes.
              Engine fresh;
              EXPECT_FLOAT_EQ (l.engine.master[mst::tempo].load(), 90.0f);
              for (int c = 0; c < kNumChannels; ++c)
              {
                  auto& g = l.engine.graphs[c];
                  ASSERT_EQ (g.nodes.size(), fresh.graphs[c].nodes.size());
                  for (size_t i = 0; i < g.nodes.size(); ++i)
                      EXPECT_EQ (g.nodes[i]->type, fresh.graphs[c].nodes[i]->type);
                  EXPECT_EQ (g.wires.size(), fresh.graphs[c].wires.size());
                  // Default macro targets are computed from the loaded graph, since they point at
                  // nodes by uid.
                  const auto codes = macros::defaultsFor (g);
                  for (int m = 0; m < kNumMacros; ++m)
                      EXPECT_EQ (l.engine.channels[c].macros[m].target.load(), codes[(size_t) m]);
                  for (int i = 0; i < kNumChanParams; ++i)
                      EXPECT_EQ (l.engine.channels[c].params[i].load(), chanParamInfo (i).defaultValue);
                  EXPECT_TRUE (allSlotsDefault (l.engine, c));
                  EXPECT_EQ (l.engine.sequencer.chans[c].selected.load(), 0);
              }
          } },
        { "output uid replaced in place", set ("<CHANNEL index=\"1\"><GRAPH><NODE uid=\"9\" type=\"filter\"/><NODE uid=\"70\" type=\"output\" x=\"5\" y=\"6\" on=\"0\"/>"
                                               "<WIRE src=\"9\" dst=\"70\"/></GRAPH></CHANNEL>"),
          [] (Loaded& l)
          {
              auto& g = l.engine.graphs[0];
              // The graph already has an output, so the one in the XML changes that node instead
              // of adding another. It stays at index 0 although the filter comes first in the
              // text, and the wire to 70 finds it under its new uid.
              ASSERT_EQ (g.nodes.size(), 2u);
              EXPECT_EQ (g.nodes[0]->uid, 70);
              EXPECT_EQ (g.nodes[0]->type, graph::output);
              EXPECT_FLOAT_EQ (g.nodes[0]->x, 5.0f);
              EXPECT_FLOAT_EQ (g.nodes[0]->y, 6.0f);
              EXPECT_FALSE (g.nodes[0]->on.load());
              // nextId has to stay above the highest uid in use, here 70 + 1, or the next added
              // node would clash.
              EXPECT_EQ (g.nextId, 71);
              ASSERT_EQ (g.wires.size(), 1u);
              EXPECT_EQ (g.plan.steps.size(), 2u);
          } },
        { "duplicate uids and the node limit", [] {
              juce::String nodes;
              // With the output, the wah and 45 gates the set asks for 47 nodes, 7 above the limit
              // of 40. The gates carry no uid, and since 40 is reached they are not dropped as
              // duplicates of one another.
              for (int i = 0; i < 45; ++i)
                  nodes << "<NODE type=\"gate\"/>";
              return set ("<CHANNEL index=\"1\"><GRAPH><NODE uid=\"4\" type=\"wah\"/><NODE uid=\"4\" type=\"phaser\"/><NODE type=\"nope\"/>" + nodes + "</GRAPH></CHANNEL>");
          }(),
          [] (Loaded& l)
          {
              auto& g = l.engine.graphs[0];
              EXPECT_EQ (g.nodes.size(), 40u);
              // The first node to claim a uid keeps it: the phaser with the same uid 4 is left
              // out, and so is the unknown type "nope".
              EXPECT_EQ (g.find (4)->type, graph::wah);
          } },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A new engine per row keeps rows independent. An ASSERT inside a check leaves just that
        // lambda, so the remaining rows still run.
        Loaded l (row.xml);
        EXPECT_TRUE (l.applied);
        row.check (l);
    }
}

TEST (SetReader, RefusesAnotherRootAndChangesNothing)
{
    Engine engine;
    sets::Info info;
    // Values unlike the defaults are set first, so that a reset before the refusal would show in
    // the text comparison.
    info.name = "Kept";
    engine.master[mst::tempo].store (99.0f);
    engine.rack.addBuiltIn (inserts::wah);
    const auto before = text (engine, info);
    // One entry is put in beforehand, so clearing the list on a refused set would be noticed.
    std::vector<sets::PluginToLoad> list (1);

    auto e = juce::parseXML ("<KORVELSETS version=\"7\"><MASTER tempo=\"60\"/></KORVELSETS>");
    EXPECT_FALSE (sets::apply (*e, engine, info, list));
    EXPECT_EQ (text (engine, info), before);
    EXPECT_EQ (list.size(), 1u);
}

TEST (SetReader, NotesStopAt2048)
{
    juce::String notes;
    // One note more than the limit. Each starts at its own index, so a last start of 2047 proves
    // that the surplus note at the end is the one dropped.
    for (int i = 0; i < 2049; ++i)
        notes << i << ":1:60:100 ";
    Loaded l (set ("<CHANNEL index=\"1\"><PATTERN slot=\"A1\" notes=\"" + notes + "\"/></CHANNEL>"));
    const auto p = l.engine.sequencer.copy (0, 0);
    ASSERT_EQ (p.notes.size(), 2048u);
    EXPECT_EQ (p.notes.back().start, 2047);
}

// Leading blanks and one sign are accepted, and reading ends at the first non-digit. No digits
// give 0, so "- 1" is 0 because a blank follows the sign. Too large values stop at the int limits:
// 4294967298 is 2^32 + 2 and would wrap to 2.
TEST (SetReader, ReadInt)
{
    const struct { const char* text; int value; } rows[] = {
        { "12", 12 }, { "  -7x", -7 }, { "+3", 3 }, { "", 0 }, { "x1", 0 }, { "- 1", 0 },
        { "4294967298", INT_MAX }, { "2147483647", INT_MAX }, { "-2147483648", INT_MIN },
        { "-2147483647", -2147483647 }, { "-99999999999", INT_MIN }, { "0002147483647", INT_MAX },
    };
    for (auto& r : rows)
        EXPECT_EQ (sets::readInt (r.text), r.value) << r.text;
}

TEST (SetReader, SidechainOutFedFromTheOutput)
{
    Engine engine;
    auto& g = engine.graphs[0];
    sets::feedSidechainOut (g);
    // Node 10 is the one that feeds the output in the default graph, so the new wire takes the
    // same signal to node 12.
    ASSERT_EQ (g.wires.back(), (graph::Wire { 10, 12, 0 }));

    const auto count = g.wires.size();
    sets::feedSidechainOut (g); // something already feeds it
    EXPECT_EQ (g.wires.size(), count);
}

TEST (SetReader, HostileValuesAreRepaired)
{
    // NaN, infinities, doubles beyond float range and integers beyond int range, placed in master,
    // channel, node, macro and pattern attributes.
    Loaded l (set ("<MASTER volume=\"nan\" tempo=\"inf\" pan=\"-inf\" chord_low=\"1e400\"/>"
                   "<CHANNEL index=\"1\" volume=\"NaN\" pan=\"inf\" bank=\"-2147483648\" variation=\"4294967298\">"
                   "<GRAPH><NODE uid=\"2147483647\" type=\"filter\" x=\"nan\" y=\"inf\" p_cut=\"nan\" p_res=\"inf\" p_env=\"-1e300\"/>"
                   "<NODE uid=\"4294967298\" type=\"gate\"/><NODE uid=\"65538\" type=\"reverb\" x=\"1e39\"/></GRAPH>"
                   "<MACRO slot=\"1\" dest=\"node.65538.mix\" value=\"nan\"/><MACRO slot=\"2\" dest=\"node.2147483647.cut\" value=\"-inf\"/>"
                   "<PATTERN slot=\"A1\" bars=\"4294967298\" swing=\"-4294967298\" notes=\"4000000000:4000000000:60:100\"/></CHANNEL>"));
    auto& e = l.engine;
    // NaN falls back to the default, while an infinity is clamped to the nearer end of the range:
    // tempo goes to 240 and pan to -1. "1e400" is too large for a double and so behaves like
    // infinity.
    EXPECT_FLOAT_EQ (e.master[mst::volume].load(), 0.0f);
    EXPECT_FLOAT_EQ (e.master[mst::tempo].load(), 240.0f);
    EXPECT_FLOAT_EQ (e.master[mst::pan].load(), -1.0f);
    EXPECT_FLOAT_EQ (e.master[mst::chordLow].load(), 103.0f);
    EXPECT_FLOAT_EQ (e.channels[0].params[chan::volume].load(), 0.0f);
    EXPECT_FLOAT_EQ (e.channels[0].params[chan::pan].load(), 1.0f);
    // Banks count from 1 in the XML. Taking 1 from the lowest int would overflow, so the value
    // must be limited before the subtraction.
    EXPECT_EQ (l.info.bank[0], 0);
    // Saturation gives the last variation, 7. Wrapping to 2 would have given index 1 instead.
    EXPECT_EQ (l.info.variation[0], 7);

    auto& g = e.graphs[0];
    auto* big = g.find (INT_MAX);
    ASSERT_NE (big, nullptr);
    EXPECT_EQ (big->type, graph::filter); // "4294967298" saturates to the same uid and is skipped
    EXPECT_EQ (g.nodes.size(), 3u);
    // Positions have no range to clamp to, so NaN and infinity both become 0.
    EXPECT_EQ (big->x, 0.0f);
    EXPECT_EQ (big->y, 0.0f);
    EXPECT_FLOAT_EQ (big->get (1), 20000.0f); // NaN keeps the init value
    EXPECT_FLOAT_EQ (big->get (2), 1.0f);
    EXPECT_FLOAT_EQ (big->get (3), -8.0f);
    // 1e39 is a finite double but lies above the largest float, about 3.4e38, so testing the
    // double alone would let an infinite x through.
    EXPECT_TRUE (std::isfinite (g.find (65538)->x));

    // A macro code holds 16 bits of a uid: 65538 must not aim at node 2, nor INT_MAX at anything.
    EXPECT_EQ (e.channels[0].macros[0].target.load(), 0);
    EXPECT_FLOAT_EQ (e.channels[0].macros[0].value.load(), 0.5f);
    EXPECT_EQ (e.channels[0].macros[1].target.load(), 0);
    EXPECT_FLOAT_EQ (e.channels[0].macros[1].value.load(), 0.0f);

    const auto p = e.sequencer.copy (0, 0);
    EXPECT_EQ (p.bars, 4);
    EXPECT_EQ (p.swing, 50);
    ASSERT_EQ (p.notes.size(), 1u);
    // Start and length are each held to 2^30 - 1, so their sum, 2147483646, still fits in an int.
    EXPECT_EQ (p.notes[0].start, (1 << 30) - 1);
    EXPECT_EQ (p.notes[0].length, (1 << 30) - 1);

    // No uid is left to hand out: adding refuses instead of overflowing, and a new set still loads.
    EXPECT_EQ (g.nextId, INT_MAX);
    EXPECT_EQ (g.addNode (graph::delay, { 0.0f, 0.0f }, true), nullptr);
    auto again = juce::parseXML (set (""));
    EXPECT_TRUE (sets::apply (*again, e, l.info, l.list));
    // An empty set otherwise brings back the default graph, as the "no channels" row checks. With
    // the uids used up its other nodes can't be added, and the output is what remains.
    EXPECT_EQ (g.nodes.size(), 1u);
    EXPECT_EQ (g.nodes[0]->type, graph::output);

    const auto written = text (e, l.info);
    EXPECT_FALSE (written.containsIgnoreCase ("nan"));
    EXPECT_FALSE (written.containsIgnoreCase ("inf"));
}

TEST (SetReader, RoundTripsByteForByte)
{
    // The factory state.
    {
        Engine a, b;
        sets::Info info, back;
        std::vector<sets::PluginToLoad> list;
        const auto first = sets::capture (a, info);
        ASSERT_TRUE (sets::apply (*first, b, back, list));
        // The factory state has no inserts, and its VSTi nodes name no plug-in, so there is
        // nothing to load.
        EXPECT_TRUE (list.empty());
        EXPECT_EQ (text (b, back), first->toString());
    }

    // A rich state: every node type, patterns, both kinds of macro, built-in inserts, missing plug-ins.
    Engine a;
    sets::Info info;
    info.name = "Rich & <set>";
    info.open = true;
    info.bank[3] = 2;
    info.variation[3] = 5;
    a.master[mst::tempo].store (133.33f);
    a.master[mst::midiChord].store (1.0f);
    for (int kind : { inserts::phaser, inserts::limiter, inserts::wah })
        if (auto* insert = a.rack.find (a.rack.addBuiltIn (kind)))
        {
            // The maximum differs from a freshly added insert's value, unless that default is the
            // maximum, so a lost parameter can show. The limiter alone is switched off.
            insert->fx->params[0].store (inserts::param (kind, 0)->max);
            insert->on.store (kind != inserts::limiter);
        }

    auto& g = a.graphs[3];
    g.clear();
    // Uids by node type, so that the wires and macros below can name a node by its type.
    int uid[graph::numTypes] {};
    for (int type = 0; type < graph::numTypes; ++type)
    {
        // Positions are written as whole numbers: 99.5 becomes 100 and is then written as 100
        // again. That is why captures are compared below and not the float positions.
        auto* node = g.addNode (type, { 100.0f * (float) type - 0.5f, 33.7f }, true);
        ASSERT_NE (node, nullptr);
        uid[type] = node->uid;
        node->on.store (type % 3 != 0);
        for (int i = 0; i < graph::builtInCount (type); ++i)
            node->setNorm (i, 0.37f);
    }
    auto* synth = g.find (uid[graph::vsti]);
    synth->file = juce::File ("/opt/Synth.vst3");
    synth->name = "Synth";
    synth->state = "4.zzZZ";
    auto* fx = g.find (uid[graph::vstfx]);
    fx->tessel = "own.fx";
    fx->name = "Own FX";
    // connect returns 0 when it accepts the wire. The wire below is the one with 1 as its last
    // argument, so that number has to survive the trip as well.
    EXPECT_EQ (g.connect (uid[graph::vsti], uid[graph::vowel], 0), 0);
    EXPECT_EQ (g.connect (uid[graph::vowel], uid[graph::dyneq], 1), 0);
    EXPECT_EQ (g.connect (uid[graph::vstfx], uid[graph::dyneq], 0), 0);
    EXPECT_EQ (g.connect (uid[graph::dyneq], uid[graph::output], 0), 0);
    a.channels[3].macros[0].target.store (macros::nodeCode (uid[graph::vsti], 17));
    // The equalizer has 9 parameters for each of 4 bands, so 30 is 3 * 9 + 3, the gain of the
    // fourth band.
    a.channels[3].macros[1].target.store (macros::nodeCode (uid[graph::dyneq], 30));
    a.channels[3].macros[2].target.store (macros::channelCode (chan::drums));
    a.channels[3].macros[3].value.store (0.77f);
    a.channels[3].params[chan::transpose].store (-12.0f);

    seq::Pattern p;
    p.ownSig = true;
    p.numerator = 5;
    p.denominator = 16;
    p.swing = 58;
    // The lowest and highest key and velocity, with the later note listed first.
    p.notes = { { 3, 7, 0, 127 }, { 0, 1, 127, 1 } };
    a.sequencer.set (3, 31, p);
    p.swing = 50;
    p.grid = 5;
    // A pattern without notes but with its own signature and grid, for a channel that is otherwise
    // untouched.
    p.notes.clear();
    a.sequencer.set (7, 0, p);

    const auto first = text (a, info);
    Engine b;
    sets::Info back;
    std::vector<sets::PluginToLoad> list;
    ASSERT_TRUE (sets::apply (*juce::parseXML (first), b, back, list));
    // This has to come before the comparison: apply leaves the rack empty, and the FX elements
    // would be missing from the second text.
    restoreInserts (b, list);
    EXPECT_EQ (text (b, back), first);

    // Three built-in inserts from the master, then the two plug-in nodes of the graph, which are
    // entries 3 and 4.
    ASSERT_EQ (list.size(), 5u);
    EXPECT_EQ (list[3].state, "4.zzZZ");
    EXPECT_EQ (list[4].tessel, "own.fx");
    ASSERT_NE (b.graphs[3].find (uid[graph::vsti]), nullptr);
    // The node keeps the state itself, not just the list entry, so saving again before the plug-in
    // is loaded loses nothing.
    EXPECT_EQ (b.graphs[3].find (uid[graph::vsti])->state, "4.zzZZ");
    EXPECT_EQ (b.channels[3].macros[0].target.load(), macros::nodeCode (uid[graph::vsti], 17));
    // Bank 2 and variation 5 select slot 2 * 8 + 5 = 21, and switchNow below is raised along with
    // it.
    EXPECT_EQ (b.sequencer.chans[3].selected.load(), 21);
    EXPECT_TRUE (b.sequencer.chans[3].switchNow.load());
    EXPECT_EQ (b.sequencer.copy (3, 31).notes.size(), 2u);
    // The file holds two decimals, so the values are compared in that form; the raw floats may
    // differ by the rounding.
    for (int i = 0; i < kNumMasterParams; ++i)
        EXPECT_EQ (sets::numberText (b.master[i].load(), 2), sets::numberText (a.master[i].load(), 2));
}
