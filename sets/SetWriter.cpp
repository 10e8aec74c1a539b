/*
 * Builds the KORVELSET tree that sets/SetReader.cpp reads back. capture walks the engine's master
 * parameters, inserts and channels, and for each channel its macros, graph and patterns, with
 * small helpers writing one element each. It leaves the engine unchanged and takes the name, open
 * flag and selected patterns from the Info header. Plug-ins that are not loaded are written from
 * their stored description, so saving does not lose them. Numbers pass through numberText and
 * positionText, which keep the text short and independent of locale.
 */
#include "SetWriter.h"

#include "../engine/Engine.h"
#include "../engine/Macros.h"

#include <charconv>
#include <cmath>

namespace korvel::seq
{
void writePattern (const Pattern& pattern, int slot, juce::XmlElement& channel)
{
    auto* e = channel.createNewChildElement ("PATTERN");
    // Slot 10 becomes "B3": 10 / 8 = 1 gives the letter and 10 % 8 + 1 = 3 the digit. readPattern
    // reverses this.
    e->setAttribute ("slot", juce::String::charToString ((juce::juce_wchar) ('A' + slot / 8)) + juce::String (slot % 8 + 1));
    e->setAttribute ("bars", pattern.bars);
    // The clamp keeps the lookup within the seven grid names.
    e->setAttribute ("grid", gridName (juce::jlimit (0, 6, pattern.grid)));
    e->setAttribute ("sig", pattern.ownSig ? "own" : "daw");
    // Written even while the pattern follows the DAW, so its own signature is still there when sig
    // is switched back to "own".
    e->setAttribute ("own_sig", juce::String (pattern.numerator) + "/" + juce::String (pattern.denominator));
    e->setAttribute ("loop", juce::String (pattern.loopStart) + ":" + juce::String (pattern.loopEnd));
    // 50 can be left out because the reader takes it for a missing attribute.
    if (pattern.swing != 50)
        e->setAttribute ("swing", pattern.swing);

    juce::String notes;
    // A rough 16 bytes per note that saves repeated growth; longer notes still fit, as the string
    // grows when needed.
    notes.preallocateBytes (pattern.notes.size() * 16);
    for (const auto& n : pattern.notes)
    {
        // Puts a space between notes but none at the start, as in "0:24:60:100 24:24:64:90".
        if (notes.isNotEmpty())
            notes << ' ';
        notes << n.start << ':' << n.length << ':' << n.key << ':' << n.velocity;
    }
    e->setAttribute ("notes", notes);
}
} // namespace korvel::seq

namespace korvel::sets
{
namespace
{
    const char* boolText (bool b) { return b ? "1" : "0"; }

    /** The state of a plug-in instance in JUCE's base-64 form ("0." for an empty one). */
    juce::String stateText (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock data;
        instance.getStateInformation (data);
        return data.toBase64Encoding();
    }

    void addText (juce::XmlElement& e, const juce::String& text)
    {
        if (text.isNotEmpty())
            e.addTextElement (text);
    }

    // The reverse of destCode in the reader. "none" has neither of the prefixes destCode looks
    // for, so it reads back as no target.
    juce::String destText (const graph::Graph& graph, int code)
    {
        switch (macros::kindOf (code))
        {
            case 1:
                return juce::String ("chan.") + chanParamInfo (code & 0xFFFF).id; // row 0 past the table
            case 2:
            {
                const int uid = macros::uidOf (code);
                const int p = macros::paramOf (code);
                const auto* node = graph.find (uid);
                // A macro can still point at a node that is no longer in the graph; it is then
                // saved without a target.
                if (node == nullptr)
                    return "none";
                // A hosted parameter is written as its index and a built-in one as its row id, the
                // forms paramFromId expects for each. Parameter 3 of hosted node 12 gives
                // "node.12.3".
                const bool hosted = node->type == graph::vsti || node->type == graph::vstfx;
                const auto part = hosted ? juce::String (p) : node->paramId (p);
                return part.isEmpty() ? juce::String ("none") : "node." + juce::String (uid) + "." + part;
            }
            default:
                return "none";
        }
    }

    // capture leaves such patterns out, so these values must match what an untouched slot holds
    // after the reader's clearAll. They differ from what readPattern assumes for missing
    // attributes, 1 bar and loop 0:0, which is why writePattern always writes both.
    bool isDefault (const seq::Pattern& p)
    {
        return p.notes.empty() && p.bars == 2 && p.grid == 1 && ! p.ownSig && p.numerator == 4
               && p.denominator == 4 && p.loopStart == 0 && p.loopEnd == 384 && p.swing == 50;
    }

    void writeHosted (juce::XmlElement& e, const rack::Hosted& plugin)
    {
        // One of the two identifies the plug-in, and tessel wins when it is set. The same choice
        // is made wherever a plug-in is written.
        if (plugin.tessel.isNotEmpty())
            e.setAttribute ("tessel", plugin.tessel);
        else
            e.setAttribute ("file", plugin.file.getFullPathName());
        e.setAttribute ("name", plugin.name);
        // A loaded plug-in is asked for its current state, so changes made since loading are
        // saved.
        if (plugin.instance != nullptr)
            e.addTextElement (stateText (*plugin.instance));
    }

    void writeNode (juce::XmlElement& graphElement, const graph::Node& node)
    {
        auto* e = graphElement.createNewChildElement ("NODE");
        e->setAttribute ("uid", node.uid);
        e->setAttribute ("type", graph::typeId (node.type));
        e->setAttribute ("x", positionText (node.x));
        e->setAttribute ("y", positionText (node.y));
        e->setAttribute ("on", boolText (node.on.load()));

        if (node.type == graph::vsti || node.type == graph::vstfx)
        {
            // The running plug-in takes precedence over the description stored in the node, which
            // may hold an older state.
            if (node.plugin != nullptr)
                writeHosted (*e, *node.plugin);
            else if (node.tessel.isNotEmpty() || node.file.getFullPathName().isNotEmpty())
            {
                // A plug-in that is not loaded (missing here, or not yet restored) keeps what
                // the set said about it, its state included.
                if (node.tessel.isNotEmpty())
                    e->setAttribute ("tessel", node.tessel);
                else
                    e->setAttribute ("file", node.file.getFullPathName());
                e->setAttribute ("name", node.name);
                // The stored text goes back as it was read, without being decoded.
                addText (*e, node.state);
            }
            // Hosted nodes have no p_ attributes; their parameters are part of the plug-in's
            // state.
            return;
        }

        // The p_ prefix must match the one readNode looks up. Node parameters keep 4 decimals,
        // where the other values in a set keep 2.
        for (int i = 0; i < graph::builtInCount (node.type); ++i)
            e->setAttribute (juce::String ("p_") + graph::builtInParam (node.type, i)->id,
                             numberText (node.params[(size_t) i].load(), 4));
    }

    void writeInsert (juce::XmlElement& master, const rack::Insert& insert)
    {
        // With neither a built-in effect nor a plug-in present, type 1 tells a hosted insert that
        // has not loaded.
        if (insert.fx == nullptr && insert.plugin == nullptr && insert.type == 1)
        {
            // A plug-in that did not load: the FX element it came from.
            appendPluginFx (master, insert.on.load(), insert.file, insert.tessel, insert.name, insert.state);
            return;
        }
        auto* e = master.createNewChildElement ("FX");
        e->setAttribute ("on", boolText (insert.on.load()));
        if (insert.fx != nullptr)
        {
            // The parameter ids stand here without the p_ prefix. On reading, applyInserts passes
            // the whole element on as the entry's state.
            e->setAttribute ("type", inserts::kindId (insert.fx->kind));
            for (int i = 0; i < inserts::numParams (insert.fx->kind); ++i)
                e->setAttribute (inserts::param (insert.fx->kind, i)->id, numberText (insert.fx->params[(size_t) i].load(), 2));
        }
        else if (insert.plugin != nullptr)
        {
            e->setAttribute ("type", "plugin");
            writeHosted (*e, *insert.plugin);
        }
    }

    /** Strips trailing zeros and then a trailing point from a fixed-point text, "-0" to "0". */
    juce::String tidy (const char* begin, const char* end)
    {
        // Zeros may be stripped only behind a point; without this check "100" would shrink to "1".
        if (std::find (begin, end, '.') != end)
        {
            while (end > begin && end[-1] == '0')
                --end;
            // "2.50" ends as "2.5", while "3.00" first becomes "3." and then loses the point.
            if (end > begin && end[-1] == '.')
                --end;
        }
        juce::String text (begin, (size_t) (end - begin));
        // A small negative value can round to zero with its sign kept: -0.001 at 2 decimals prints
        // as "-0.00", is stripped to "-0" and returned as "0".
        return text == "-0" ? juce::String ("0") : text;
    }
} // namespace

juce::String numberText (float value, int decimals)
{
    // Knows two scales, so decimals must be 2 or 4; another count would print with digits that do
    // not match the rounding.
    const double scale = decimals == 4 ? 10000.0 : 100.0;
    // Rounds before printing because to_chars settles exact ties towards the even digit: 0.125
    // would print as "0.12", but std::round takes 12.5 to 13 and gives "0.13".
    const double rounded = std::round ((double) value * scale) / scale;
    char buffer[512]; // room for the largest double in fixed notation
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), rounded, std::chars_format::fixed, decimals);
    return tidy (buffer, result.ptr);
}

juce::String positionText (float value)
{
    const double rounded = std::round ((double) value);
    char buffer[64];
    // From seven digits on, this form turns to an exponent and drops digits: 1234567 becomes
    // "1.23457e+06" and reads back as 1234570. A value such as -0.4 rounds to "-0", which is
    // mended below.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), rounded, std::chars_format::general, 6);
    juce::String text (buffer, (size_t) (result.ptr - buffer));
    return text == "-0" ? juce::String ("0") : text;
}

// Writes the attributes that hostedEntry reads, with the state as the element's text; an empty
// state adds no text.
void appendPluginFx (juce::XmlElement& master, bool on, const juce::File& file, const juce::String& tessel,
                     const juce::String& name, const juce::String& state)
{
    auto* e = master.createNewChildElement ("FX");
    e->setAttribute ("on", boolText (on));
    e->setAttribute ("type", "plugin");
    if (tessel.isNotEmpty())
        e->setAttribute ("tessel", tessel);
    else
        e->setAttribute ("file", file.getFullPathName());
    e->setAttribute ("name", name);
    addText (*e, state);
}

std::unique_ptr<juce::XmlElement> capture (const Engine& engine, const Info& info)
{
    auto set = std::make_unique<juce::XmlElement> ("KORVELSET");
    // The newest version apply knows, so none of its conversions run on a set written here. A
    // change of format needs this number and apply's upper limit raised together.
    set->setAttribute ("version", 7);
    set->setAttribute ("name", info.name);

    auto* master = set->createNewChildElement ("MASTER");
    for (int i = 0; i < kNumMasterParams; ++i)
        master->setAttribute (masterParamInfo (i).id, numberText (engine.master[i].load(), 2));
    master->setAttribute ("open", boolText (info.open));
    // The order of the FX elements is the order of the inserts, and the reader keeps it.
    for (auto& insert : engine.rack.inserts)
        writeInsert (*master, *insert);

    for (int c = 0; c < kNumChannels; ++c)
    {
        const auto& channel = engine.channels[c];
        const auto& graph = engine.graphs[c];
        auto* e = set->createNewChildElement ("CHANNEL");
        // The file counts channels, banks and variations from 1; the engine and the header count
        // from 0.
        e->setAttribute ("index", c + 1);
        e->setAttribute ("bank", info.bank[c] + 1);
        e->setAttribute ("variation", info.variation[c] + 1);
        for (int i = 0; i < kNumChanParams; ++i)
            e->setAttribute (chanParamInfo (i).id, numberText (channel.params[i].load(), 2));

        // Every slot is written, even without a target, because a slot missing from the file would
        // come back with its default macro. The reader loads GRAPH before the macros, so they may
        // stand ahead of it here.
        for (int m = 0; m < kNumMacros; ++m)
        {
            auto* macro = e->createNewChildElement ("MACRO");
            macro->setAttribute ("slot", m + 1);
            macro->setAttribute ("dest", destText (graph, channel.macros[m].target.load()));
            macro->setAttribute ("value", numberText (channel.macros[m].value.load(), 2));
        }

        auto* graphElement = e->createNewChildElement ("GRAPH");
        for (auto& node : graph.nodes)
            writeNode (*graphElement, *node);
        for (auto& wire : graph.wires)
        {
            auto* w = graphElement->createNewChildElement ("WIRE");
            w->setAttribute ("src", wire.src);
            w->setAttribute ("dst", wire.dst);
            // Pin 0 is left out, as the reader assumes it for a missing attribute.
            if (wire.pin != 0)
                w->setAttribute ("pin", wire.pin);
        }

        // Sequencer::copy takes the channel's lock once per slot, never across the channel.
        for (int slot = 0; slot < seq::kNumSlots; ++slot)
            if (const auto pattern = engine.sequencer.copy (c, slot); ! isDefault (pattern))
                seq::writePattern (pattern, slot, *e);
    }
    return set;
}
} // namespace korvel::sets
