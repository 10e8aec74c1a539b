/*
 * Fixes the exact text that sets::capture, numberText and positionText produce. The first test
 * checks number forms under two C locales. The second builds an engine with a few changes in the
 * first channel, captures it and compares the MASTER and CHANNEL elements with literal strings.
 * Attribute order, element order and rounding are therefore part of what is checked, and a change
 * to a default value or to the default graph also changes the expected text.
 */
#include "engine/Engine.h"
#include "engine/Macros.h"
#include "sets/SetWriter.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace korvel;

namespace
{
// Without the header and line breaks an element can be compared with a plain string literal.
juce::String oneLine (const juce::XmlElement& e)
{
    return e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// n counts from 0 and goes down on matching tags alone, because the tag test comes first in the
// condition. The result is null when there are too few, and several callers dereference it
// directly, so a missing element there crashes the test.
const juce::XmlElement* nthChild (const juce::XmlElement& e, const char* tag, int n)
{
    for (auto* c : e.getChildIterator())
        if (c->getTagName() == tag && n-- == 0)
            return c;
    return nullptr;
}

/** The C locale back after a test that changed it. */
struct NumericLocale
{
    explicit NumericLocale (const char* name) : old (std::setlocale (LC_NUMERIC, nullptr)), active (std::setlocale (LC_NUMERIC, name) != nullptr) {}
    ~NumericLocale() { std::setlocale (LC_NUMERIC, old.c_str()); }
    // Kept as a copy because the pointer from setlocale may be invalid after the next call.
    // Members are initialized in declaration order, so old has to stay above active, or it would
    // record the new locale.
    std::string old;
    // False when the system lacks the locale; setlocale then changes nothing.
    bool active;
};
} // namespace

TEST (SetWriter, NumberAndPositionForms)
{
    // Halves round away from zero, as 0.125 to 0.13, but what counts is the stored float: 120.005f
    // lies just below 120.005 and gives 120. Trailing zeros are dropped, and -0.004 gives "0"
    // without a minus sign.
    const struct { float value; int decimals; const char* text; } numbers[] = {
        { 120.005f, 2, "120" },   { -59.995f, 2, "-59.99" }, { 0.125f, 2, "0.13" },  { -0.125f, 2, "-0.13" },
        { -0.004f, 2, "0" },      { 0.126f, 2, "0.13" },     { 2.5f, 2, "2.5" },     { 240.0f, 2, "240" },
        { 0.5f, 2, "0.5" },       { -0.001f, 2, "0" },       { 0.12345f, 4, "0.1235" }, { 20000.0f, 4, "20000" },
        { -8.0f, 4, "-8" },       { 48059.0f, 4, "48059" },
    };
    // Rounded to a whole number first, then written with six significant digits, so 999999 stays
    // whole and 1234567 becomes 1.23457e+06.
    const struct { float value; const char* text; } positions[] = {
        { -0.4f, "0" }, { 40.5f, "41" }, { -40.5f, "-41" }, { 1234567.0f, "1.23457e+06" }, { 999999.0f, "999999" },
        { 2120.0f, "2120" }, { 3.0e38f, "3e+38" },
    };

    // Hosts set the C locale; a German one writes decimal commas through printf and iostream.
    for (const char* locale : { "C", "de_DE.UTF-8" })
    {
        // Lives for one pass of the loop, so the old locale is back before the next one, also
        // after the continue. On a machine without the German locale that pass checks nothing.
        NumericLocale scope (locale);
        if (! scope.active)
            continue;
        SCOPED_TRACE (locale);
        for (auto& n : numbers)
            EXPECT_EQ (sets::numberText (n.value, n.decimals), n.text) << n.value;
        for (auto& p : positions)
            EXPECT_EQ (sets::positionText (p.value), p.text) << p.value;
    }
}

TEST (SetWriter, Golden)
{
    Engine engine;
    // The variable hides the namespace of the same name, but graph::filter still works because a
    // name before :: is looked up among namespaces and types, not variables.
    auto& graph = engine.graphs[0];
    auto* filter = graph.addNode (graph::filter, { 40.5f, -0.4f }, false);
    // Added so that a macro can point at it and then removed. The macro in slot 5 is left with a
    // node that no longer exists, which is written as "none".
    auto* gone = graph.addNode (graph::saturator, { 500.0f, 600.0f }, false);
    engine.channels[0].macros[4].target.store (macros::nodeCode (gone->uid, 0));
    graph.removeNode (gone->uid);
    // Parameter 2 is the resonance, written with four decimals as 0.1235; the position 40.5, -0.4
    // above becomes 41, 0.
    filter->set (2, 0.12345f);

    // The VSTi remembers a plug-in that is not loaded, and the state it had.
    auto* synth = graph.find (3);
    ASSERT_NE (synth, nullptr);
    synth->file = juce::File ("/plugins/Missing Synth.vst3");
    synth->name = "Missing Synth";
    synth->state = "3.ABC";

    seq::Pattern pattern;
    pattern.bars = 4;
    pattern.grid = 0;
    pattern.ownSig = true;
    pattern.numerator = 7;
    pattern.denominator = 8;
    pattern.loopStart = 0;
    pattern.loopEnd = 0;
    pattern.swing = 62;
    pattern.notes = { { 0, 48, 60, 100 }, { 96, 24, 67, 1 } };
    // Slot 10 is written as B3: 10 / 8 gives the second letter and the remainder 2 the third
    // number. Grid 0 comes out as "1/8".
    engine.sequencer.set (0, 10, pattern);

    sets::Info info;
    info.name = "Golden";
    // Bank and variation are stored from 0 and written from 1, so 1 and 2 appear as "2" and "3".
    info.bank[0] = 1;
    info.variation[0] = 2;
    engine.channels[0].params[chan::pan].store (0.125f);

    const auto set = sets::capture (engine, info);
    ASSERT_NE (set, nullptr);

    const juce::String head = "<KORVELSET version=\"7\" name=\"Golden\">";
    // Just the start is compared, since the whole set would repeat eight channels.
    EXPECT_TRUE (oneLine (*set).startsWith (head));
    EXPECT_EQ (oneLine (*nthChild (*set, "MASTER", 0)),
               "<MASTER volume=\"0\" pan=\"0\" mute=\"0\" tempo=\"120\" follow_daw=\"0\" low_velocity=\"0\" "
               "root_key=\"0\" chord_low=\"36\" midi_chord=\"0\" open=\"0\"/>");
    EXPECT_EQ (nthChild (*nthChild (*set, "MASTER", 0), "FX", 0), nullptr); // an empty rack
    // Macros come first, then the graph with its nodes before its wires, then the patterns. The
    // added filter has uid 13, right after the default graph's 12, and has no wire. Just the
    // changed slot B3 is written.
    EXPECT_EQ (oneLine (*nthChild (*set, "CHANNEL", 0)),
        "<CHANNEL index=\"1\" bank=\"2\" variation=\"3\" transpose=\"0\" octave=\"0\" volume=\"0\" pan=\"0.13\" mute=\"0\" solo=\"0\" on=\"1\" drums=\"0\">"
        "<MACRO slot=\"1\" dest=\"chan.octave\" value=\"0.5\"/>"
        "<MACRO slot=\"2\" dest=\"node.5.cut\" value=\"0.5\"/>"
        "<MACRO slot=\"3\" dest=\"node.5.res\" value=\"0.5\"/>"
        "<MACRO slot=\"4\" dest=\"node.4.mix\" value=\"0.5\"/>"
        "<MACRO slot=\"5\" dest=\"none\" value=\"0.5\"/>"
        "<MACRO slot=\"6\" dest=\"node.7.depth\" value=\"0.5\"/>"
        "<MACRO slot=\"7\" dest=\"node.9.mix\" value=\"0.5\"/>"
        "<MACRO slot=\"8\" dest=\"node.9.fb\" value=\"0.5\"/>"
        "<MACRO slot=\"9\" dest=\"node.10.mix\" value=\"0.5\"/>"
        "<GRAPH>"
        "<NODE uid=\"2\" type=\"output\" x=\"2120\" y=\"220\" on=\"1\"/>"
        "<NODE uid=\"3\" type=\"vsti\" x=\"40\" y=\"220\" on=\"1\" file=\"/plugins/Missing Synth.vst3\" name=\"Missing Synth\">3.ABC</NODE>"
        "<NODE uid=\"4\" type=\"vowel\" x=\"300\" y=\"220\" on=\"1\" p_mix=\"0\" p_res=\"0.5\" p_rate=\"6\" p_mode=\"0\" p_c1=\"0\" p_c2=\"1\" p_c3=\"2\" p_c4=\"3\" p_c5=\"4\" p_c6=\"3\" p_c7=\"2\" p_c8=\"1\"/>"
        "<NODE uid=\"5\" type=\"filter\" x=\"560\" y=\"220\" on=\"1\" p_type=\"2\" p_cut=\"20000\" p_res=\"0.2\" p_env=\"0\" p_att=\"5\" p_dec=\"300\" p_sus=\"0\" p_rel=\"250\" p_drive=\"0\"/>"
        "<NODE uid=\"6\" type=\"saturator\" x=\"820\" y=\"220\" on=\"1\" p_mode=\"0\" p_drive=\"0\" p_tone=\"0\" p_mix=\"1\" p_out=\"0\"/>"
        "<NODE uid=\"7\" type=\"gate\" x=\"1080\" y=\"220\" on=\"1\" p_depth=\"0\" p_rate=\"12\" p_att=\"2\" p_rel=\"30\" p_steps=\"48059\"/>"
        "<NODE uid=\"8\" type=\"dyneq\" x=\"1340\" y=\"220\" on=\"1\" p_b1On=\"1\" p_b1Freq=\"450\" p_b1Q=\"1.2\" p_b1Gain=\"0.5\" p_b1Duck=\"0.4207\" p_b1Thresh=\"-40\" p_b1Ratio=\"2.5\" p_b1Attack=\"15\" p_b1Release=\"300\" p_b2On=\"1\" p_b2Freq=\"2600\" p_b2Q=\"1.4\" p_b2Gain=\"0.5\" p_b2Duck=\"0.3749\" p_b2Thresh=\"-42\" p_b2Ratio=\"2.5\" p_b2Attack=\"10\" p_b2Release=\"250\" p_b3On=\"1\" p_b3Freq=\"1100\" p_b3Q=\"1.2\" p_b3Gain=\"0.5\" p_b3Duck=\"0.5\" p_b3Thresh=\"-40\" p_b3Ratio=\"2.5\" p_b3Attack=\"12\" p_b3Release=\"280\" p_b4On=\"1\" p_b4Freq=\"6000\" p_b4Q=\"1.4\" p_b4Gain=\"0.5\" p_b4Duck=\"0.5\" p_b4Thresh=\"-44\" p_b4Ratio=\"2.5\" p_b4Attack=\"8\" p_b4Release=\"220\"/>"
        "<NODE uid=\"9\" type=\"delay\" x=\"1600\" y=\"220\" on=\"1\" p_sync=\"1\" p_note=\"6\" p_ms=\"375\" p_fb=\"0.35\" p_tone=\"6000\" p_mix=\"0\"/>"
        "<NODE uid=\"10\" type=\"reverb\" x=\"1860\" y=\"220\" on=\"1\" p_voicing=\"1\" p_size=\"0.6\" p_decay=\"0.5\" p_damp=\"0.5\" p_pre=\"20\" p_mix=\"0\"/>"
        "<NODE uid=\"11\" type=\"key\" x=\"40\" y=\"400\" on=\"1\" p_on1=\"0\" p_on2=\"0\" p_on3=\"0\" p_on4=\"0\" p_on5=\"0\" p_on6=\"0\" p_on7=\"0\" p_on8=\"0\" p_gain1=\"0\" p_gain2=\"0\" p_gain3=\"0\" p_gain4=\"0\" p_gain5=\"0\" p_gain6=\"0\" p_gain7=\"0\" p_gain8=\"0\"/>"
        "<NODE uid=\"12\" type=\"scout\" x=\"2120\" y=\"400\" on=\"1\"/>"
        "<NODE uid=\"13\" type=\"filter\" x=\"41\" y=\"0\" on=\"1\" p_type=\"2\" p_cut=\"20000\" p_res=\"0.1235\" p_env=\"0\" p_att=\"5\" p_dec=\"300\" p_sus=\"0\" p_rel=\"250\" p_drive=\"0\"/>"
        "<WIRE src=\"3\" dst=\"4\"/>"
        "<WIRE src=\"4\" dst=\"5\"/>"
        "<WIRE src=\"5\" dst=\"6\"/>"
        "<WIRE src=\"6\" dst=\"7\"/>"
        "<WIRE src=\"7\" dst=\"8\"/>"
        "<WIRE src=\"8\" dst=\"9\"/>"
        "<WIRE src=\"9\" dst=\"10\"/>"
        "<WIRE src=\"10\" dst=\"2\"/>"
        "</GRAPH>"
        "<PATTERN slot=\"B3\" bars=\"4\" grid=\"1/8\" sig=\"own\" own_sig=\"7/8\" loop=\"0:0\" swing=\"62\" notes=\"0:48:60:100 96:24:67:1\"/>"
        "</CHANNEL>");

    // The untouched channels write the factory state: all the same but for their index.
    const auto second = oneLine (*nthChild (*set, "CHANNEL", 1));
    // Slots at their defaults are left out, and slot 5 still has its default target here because
    // the macro change was made in the first channel.
    EXPECT_FALSE (second.contains ("PATTERN"));
    EXPECT_TRUE (second.contains ("<MACRO slot=\"5\" dest=\"node.6.drive\" value=\"0.5\"/>"));
    EXPECT_TRUE (second.contains ("<NODE uid=\"3\" type=\"vsti\" x=\"40\" y=\"220\" on=\"1\"/>"));
    // The index is the one expected difference, so it is rewritten to 2 before comparing; for c =
    // 2 that replaces index="3".
    for (int c = 2; c < kNumChannels; ++c)
        EXPECT_EQ (oneLine (*nthChild (*set, "CHANNEL", c)).replace ("index=\"" + juce::String (c + 1) + "\"", "index=\"2\""), second);
    // Counting from 0, element 8 would be a ninth channel.
    EXPECT_EQ (nthChild (*set, "CHANNEL", 8), nullptr);
}
