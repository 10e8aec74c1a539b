/*
 * Turns a parsed KORVELSET tree into engine state, repairing or skipping bad values instead of
 * failing. apply drives it: it resets the inserts, sequencer, channels and graphs, then reads the
 * master and each CHANNEL element, where readChannel hands the graph, macros and patterns to their
 * own readers. Plug-ins and inserts are not created here but listed in toLoad, with their state as
 * text. The set's version selects the conversions for older layouts. Two things wait until every
 * channel is read: feeding the Sidechain Outs marked in fedChannels, and selecting each channel's
 * pattern.
 */
#include "SetReader.h"

#include "OldSets.h"

#include "../engine/Engine.h"
#include "../engine/Macros.h"
#include "../link/TargetText.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>

namespace korvel::sets
{
namespace
{
    using namespace graph;

    /** Notes start and last at most this many ticks, so start + length never overflows. */
    constexpr int kMaxNoteTicks = (1 << 30) - 1;

    bool isTag (const juce::XmlElement& e, const char* tag) { return e.getTagName().equalsIgnoreCase (tag); }

    /** The first child with tag, ignoring case (JUCE's own lookup asserts on a case difference). */
    const juce::XmlElement* child (const juce::XmlElement& e, const char* tag)
    {
        for (auto* c : e.getChildIterator())
            if (isTag (*c, tag))
                return c;
        return nullptr;
    }

    template <typename Fn>
    void forEachChild (const juce::XmlElement& e, const char* tag, Fn&& fn)
    {
        for (auto* c : e.getChildIterator())
            if (isTag (*c, tag))
                fn (*c);
    }

    // missing applies just to an absent attribute; one that is present but holds no digits reads
    // as 0.
    int intAttribute (const juce::XmlElement& e, const char* name, int missing)
    {
        return e.hasAttribute (name) ? readInt (e.getStringAttribute (name)) : missing;
    }

    // Infinity is clamped to the end of the row's range, while a missing or NaN value takes the
    // row's default.
    float rowValue (const juce::XmlElement& e, const ParamInfo& row)
    {
        const auto v = readNumber (e, row.id);
        return v ? juce::jlimit (row.min, row.max, *v) : row.defaultValue;
    }

    /** A position: 0 when missing or not finite (positions are not clamped). */
    float position (const juce::XmlElement& e, const char* name)
    {
        // readNumber has already dropped NaN, so isfinite is here for the infinities. A huge
        // finite value arrives as plus or minus FLT_MAX and is kept.
        const auto v = readNumber (e, name);
        return v && std::isfinite (*v) ? *v : 0.0f;
    }

    // Adds in long long so that a file's extreme value cannot overflow: INT_MIN plus -1 stays
    // INT_MIN, which the callers' range checks then handle.
    int clampedSum (int a, int b) { return (int) juce::jlimit<long long> (INT_MIN, INT_MAX, (long long) a + b); }

    /** Only an absolute path ("/..." or "~...") names a file. */
    juce::File fileRule (const juce::String& text)
    {
        // Other text gives an empty File, since JUCE would resolve a relative path against the
        // working directory.
        return (text.startsWithChar ('~') || text.startsWithChar ('/')) ? juce::File (text) : juce::File();
    }

    /** The plug-in fields shared by FX and NODE elements. */
    PluginToLoad hostedEntry (const juce::XmlElement& e, int channel, int uid)
    {
        // Leaves entry.on to the caller, because a node and a master insert treat the flag
        // differently.
        PluginToLoad entry;
        entry.channel = channel;
        entry.uid = uid;
        // -1 marks a hosted plug-in; the built-in inserts listed by applyInserts use 0 to 4.
        entry.kind = -1;
        entry.file = fileRule (e.getStringAttribute ("file"));
        entry.tessel = e.getStringAttribute ("tessel");
        // Without a name attribute the tessel text serves as the name, or else the file name
        // without its extension.
        entry.name = e.getStringAttribute ("name", entry.tessel.isNotEmpty() ? entry.tessel : entry.file.getFileNameWithoutExtension());
        // The state is the element's text content; trimming drops blanks and line breaks that XML
        // layout may put around it.
        entry.state = e.getAllSubText().trim();
        return entry;
    }

    // Matches the id exactly, case included, and gives -1 for an unknown one, on which readNode
    // skips the element.
    int typeIndex (const juce::String& id)
    {
        for (int t = 0; t < numTypes; ++t)
            if (id == typeId (t))
                return t;
        return -1;
    }

    Node* firstOfType (const Graph& graph, int type)
    {
        for (auto& n : graph.nodes)
            if (n->type == type)
                return n.get();
        return nullptr;
    }

    /** The target code a MACRO's "dest" names on graph; 0 for none. */
    int destCode (const juce::String& dest, const Graph& graph)
    {
        if (dest.startsWith ("chan."))
        {
            // Drops the 5 characters of the prefix; the rest must equal a parameter row's id
            // exactly.
            const auto id = dest.substring (5);
            for (int i = 0; i < kNumChanParams; ++i)
                if (id == chanParamInfo (i).id)
                    return macros::channelCode (i);
            return 0;
        }
        if (dest.startsWith ("node."))
        {
            // "node.12.3" splits into uid 12 and part "3". The node must already be in graph, so
            // macros are resolved after the graph is read.
            const auto rest = dest.substring (5);
            const int uid = readInt (rest.upToFirstOccurrenceOf (".", false, false));
            const auto part = rest.fromFirstOccurrenceOf (".", false, false);
            const auto* node = graph.find (uid);
            if (node == nullptr)
                return 0;
            // paramFromId takes only digits for a hosted node, only a row id for a built-in one.
            const int index = node->paramFromId (part);
            return index >= 0 ? macros::nodeCode (uid, index) : 0;
        }
        return 0;
    }

    void readMacro (const juce::XmlElement& e, Engine::Channel& channel, const Graph& graph)
    {
        // Slots count from 1 in the file, so the 0 used for a missing attribute fails the range
        // check and the element is skipped.
        const int slot = intAttribute (e, "slot", 0);
        if (slot < 1 || slot > kNumMacros)
            return;
        auto& macro = channel.macros[slot - 1];
        // An unknown destination stores 0, no target, but the macro still takes its value below.
        macro.target.store (destCode (e.getStringAttribute ("dest"), graph));
        const auto v = readNumber (e, "value");
        macro.value.store (v ? juce::jlimit (0.0f, 1.0f, *v) : 0.5f);
    }

    /** Up to kMaxNotes notes from "start:length:key:velocity" pieces split at spaces, in one
        pass; pieces of another shape are skipped without being copied. */
    std::vector<seq::Note> readNotes (const juce::String& text)
    {
        std::vector<seq::Note> notes;
        // The limit counts accepted notes, so malformed pieces do not use it up.
        for (auto p = text.getCharPointer(); ! p.isEmpty() && (int) notes.size() < seq::kMaxNotes;)
        {
            const auto start = p;
            // Counting colons while looking for the space tells whether the piece is worth
            // copying. Two spaces in a row give an empty piece with no colons, which is skipped as
            // well.
            int colons = 0;
            for (; ! p.isEmpty() && *p != ' '; ++p)
                colons += *p == ':' ? 1 : 0;

            if (colons == 3)
            {
                juce::String fields[4];
                auto piece = juce::String (start, p);
                // Three cuts take the first three fields and leave the fourth in piece:
                // "96:24:60:100" gives 96, 24, 60 and then 100.
                for (int i = 0; i < 3; ++i)
                {
                    fields[i] = piece.upToFirstOccurrenceOf (":", false, false);
                    piece = piece.fromFirstOccurrenceOf (":", false, false);
                }
                fields[3] = piece;

                seq::Note note;
                // Out-of-range numbers are pulled in rather than dropped: "-5:0:200:0" becomes
                // start 0, length 1, key 127, velocity 1.
                note.start = juce::jlimit (0, kMaxNoteTicks, readInt (fields[0]));
                note.length = juce::jlimit (1, kMaxNoteTicks, readInt (fields[1]));
                note.key = juce::jlimit (0, 127, readInt (fields[2]));
                note.velocity = juce::jlimit (1, 127, readInt (fields[3]));
                notes.push_back (note);
            }
            // At the end of the text p already stands on the terminator and must not move past it.
            if (! p.isEmpty())
                ++p; // the space
        }
        return notes;
    }

    void readPattern (const juce::XmlElement& e, seq::Sequencer& sequencer, int channel)
    {
        // A slot is a bank letter and a variation digit, in either case: "b3" gives bank 1 and
        // variation 3, stored at index 1 * 8 + 3 - 1 = 10.
        const auto slotText = e.getStringAttribute ("slot").toUpperCase();
        if (slotText.length() < 2)
            return;
        const int bank = (int) slotText[0] - 'A';
        const int variation = readInt (slotText.substring (1));
        // Keeps the index passed to the sequencer within 0..31; a slot outside A1 to D8 is
        // skipped, not clamped.
        if (bank < 0 || bank > 3 || variation < 1 || variation > 8)
            return;

        seq::Pattern pattern;
        const int bars = intAttribute (e, "bars", 1);
        // Rounds down to a supported length: 3 becomes 2, 7 becomes 4, and anything below 2
        // becomes 1.
        pattern.bars = bars < 2 ? 1 : bars < 4 ? 2 : 4;

        // Stays at 1 when the attribute is missing or matches none of the seven grid names.
        pattern.grid = 1;
        const auto grid = e.getStringAttribute ("grid");
        for (int g = 0; g < 7; ++g)
            if (grid == seq::gridName (g))
                pattern.grid = g;

        pattern.ownSig = e.getStringAttribute ("sig", "daw") == "own";
        const auto sig = e.getStringAttribute ("own_sig", "4/4");
        // Without a slash the whole text is the numerator and the denominator text is empty, so
        // "3" reads as 3/4. An unlisted denominator also becomes 4: "7/5" reads as 7/4.
        pattern.numerator = juce::jlimit (1, 32, readInt (sig.upToFirstOccurrenceOf ("/", false, false)));
        const int denominator = readInt (sig.fromFirstOccurrenceOf ("/", false, false));
        pattern.denominator = (denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16) ? denominator : 4;

        // Text without a colon, or no attribute, gives 0:0. With one, negative ends are raised to
        // 0.
        const auto loop = e.getStringAttribute ("loop");
        if (loop.containsChar (':'))
        {
            pattern.loopStart = juce::jmax (0, readInt (loop.upToFirstOccurrenceOf (":", false, false)));
            pattern.loopEnd = juce::jmax (0, readInt (loop.fromFirstOccurrenceOf (":", false, false)));
        }
        else
        {
            pattern.loopStart = 0;
            pattern.loopEnd = 0;
        }

        pattern.swing = e.hasAttribute ("swing") ? juce::jlimit (50, 75, intAttribute (e, "swing", 50)) : 50;
        pattern.notes = readNotes (e.getStringAttribute ("notes"));

        // set swaps the pattern in under the channel's lock and frees the old notes after it.
        sequencer.set (channel, bank * 8 + variation - 1, std::move (pattern));
    }

    // Reads one CHANNEL element over the defaults apply has set. The graph must come before the
    // macros, because a macro's target is looked up among the loaded nodes.
    void readChannel (const juce::XmlElement& e, Engine& engine, std::vector<PluginToLoad>& toLoad, int version,
                      int* fedChannels, int* banks, int* variations)
    {
        const int index = intAttribute (e, "index", 0);
        // From version 3 on the file's index counts from 1; older sets go through oldChannel. A
        // result outside the channel range skips the whole element.
        const int c = version <= 2 ? oldChannel (index) : clampedSum (index, -1);
        if (c < 0 || c >= kNumChannels)
            return;

        // Kept in arrays for now; apply selects the pattern after all channels are read. Both
        // attributes count from 1 in the file and from 0 here.
        banks[c] = juce::jlimit (0, 3, clampedSum (intAttribute (e, "bank", 1), -1));
        variations[c] = juce::jlimit (0, 7, clampedSum (intAttribute (e, "variation", 1), -1));

        auto& channel = engine.channels[c];
        for (int i = 0; i < kNumChanParams; ++i)
            channel.params[i].store (rowValue (e, chanParamInfo (i)));

        linkOldLearn (e, c, engine.links);

        // Without a GRAPH element the channel keeps the default graph that apply gave it.
        if (auto* g = child (e, "GRAPH"))
            applyGraph (engine.graphs[c], *g, c, toLoad, version, fedChannels);

        // Sets of version 4 or older hold no usable macros: the defaults, now on the loaded graph.
        if (version <= 4)
            engine.resetMacros (c);
        else
            forEachChild (e, "MACRO", [&] (const juce::XmlElement& m) { readMacro (m, channel, engine.graphs[c]); });
        forEachChild (e, "PATTERN", [&] (const juce::XmlElement& p) { readPattern (p, engine.sequencer, c); });
    }

    // Adds one NODE element to graph, or updates the existing Output. An unknown type, a full
    // graph or a refused uid skips the element.
    void readNode (Graph& graph, const juce::XmlElement& e, int channel, std::vector<PluginToLoad>& toLoad,
                   int* fedChannels)
    {
        const int type = typeIndex (e.getStringAttribute ("type"));
        if (type < 0)
            return;
        const juce::Point<float> at { position (e, "x"), position (e, "y") };
        const int uid = intAttribute (e, "uid", 0);
        if ((int) graph.nodes.size() >= Graph::kMaxNodes)
            return;
        const bool on = e.getBoolAttribute ("on", true);

        // An Output is not added but found in the graph and adjusted. It takes the file's uid when
        // that is non-zero and free, so wires naming that uid can find it; if the replacement
        // fails, the old Output is used.
        if (type == output)
        {
            auto* out = firstOfType (graph, output);
            if (out == nullptr)
                return;
            if (uid != 0 && uid != out->uid && graph.find (uid) == nullptr)
                if (auto* replaced = graph.replaceOutput (uid, at))
                    out = replaced;
            out->x = at.x;
            out->y = at.y;
            out->on.store (on);
            return;
        }

        auto* node = graph.addNode (type, at, false, uid);
        if (node == nullptr)
            return; // a uid already taken, or no uid left
        node->on.store (on);

        if (type == vsti || type == vstfx)
        {
            // A hosted node that names neither stays in the graph as an empty slot and adds no
            // entry to toLoad.
            if (e.getStringAttribute ("file").isNotEmpty() || e.getStringAttribute ("tessel").isNotEmpty())
            {
                auto entry = hostedEntry (e, channel, node->uid);
                // The element's own on attribute has already gone to the node above, so the entry
                // itself is simply on.
                entry.on = true;
                // These fields must be copied before the entry is moved into toLoad.
                node->file = entry.file;
                node->tessel = entry.tessel;
                node->name = entry.name;
                node->state = entry.state; // kept until the plug-in is back, so a re-save keeps it
                toLoad.push_back (std::move (entry));
            }
            return;
        }

        // Sets just the parameters the element holds; the others keep what addNode gave them.
        for (int i = 0; i < builtInCount (type); ++i)
            if (const auto v = readNumber (e, juce::String ("p_") + builtInParam (type, i)->id))
                node->set (i, *v);

        // The older layouts are recognised by an attribute they carry, not by the version. The
        // conversion runs after the loop above, so the current parameters are already set.
        if (type == dyneq && e.hasAttribute ("p_b1_freq"))
            oldDynEq (*node, e);
        // Gets the fedChannels mask, since the conversion can concern a channel other than this
        // one.
        if (type == key && e.hasAttribute ("p_source"))
            oldKeySource (*node, e, channel, fedChannels);
    }
} // namespace

std::optional<float> readNumber (const juce::XmlElement& e, const juce::String& name)
{
    if (! e.hasAttribute (name))
        return std::nullopt;
    // Text that does not start with a number reads as 0, so such an attribute counts as present
    // with value 0.
    const double v = e.getStringAttribute (name).getDoubleValue();
    if (std::isnan (v))
        return std::nullopt;
    // Casting a finite double beyond the float range is undefined.
    return std::isfinite (v) ? (float) juce::jlimit ((double) -FLT_MAX, (double) FLT_MAX, v) : (float) v;
}

int readInt (const juce::String& text)
{
    // Takes off one sign at most: "--5" leaves "-5", which has no leading digits and reads as 0.
    auto t = text.trimStart();
    const bool negative = t.startsWithChar ('-');
    if (negative || t.startsWithChar ('+'))
        t = t.substring (1);
    const int v = link::leadingDigits (t);
    if (! negative)
        return v;
    // INT_MAX stands both for 2147483647 itself and for anything larger, so the digits decide:
    // "-2147483647" is negated exactly, "-2147483648" and below give INT_MIN. Leading zeros are
    // dropped first, so they do not make an exact value look too large.
    if (v == INT_MAX && t.initialSectionContainingOnly ("0123456789").trimCharactersAtStart ("0") != "2147483647")
        return INT_MIN;
    return -v;
}

void applyInserts (const juce::XmlElement& master, std::vector<PluginToLoad>& toLoad)
{
    // Entries are appended in document order, which keeps the order of the inserts.
    forEachChild (master, "FX", [&] (const juce::XmlElement& fx)
    {
        const auto type = fx.getStringAttribute ("type");
        const bool on = fx.getBoolAttribute ("on", true);
        if (type == "plugin")
        {
            // Channel -1 marks an entry for the master rather than for a channel's graph, so there
            // is no node uid to give.
            auto entry = hostedEntry (fx, -1, 0);
            entry.on = on;
            toLoad.push_back (std::move (entry));
            return;
        }
        // A type that matches no built-in kind leaves the loop without adding an entry.
        for (int kind = 0; kind < 5; ++kind)
            if (type == inserts::kindId (kind))
            {
                PluginToLoad entry;
                entry.channel = -1;
                entry.kind = kind;
                entry.on = on;
                entry.name = inserts::kindName (kind);
                // The whole FX element travels as one line of text, so its parameter attributes
                // reach whoever creates the insert.
                entry.state = fx.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
                toLoad.push_back (std::move (entry));
                return;
            }
    });
}

void applyGraph (Graph& graph, const juce::XmlElement& element, int channel, std::vector<PluginToLoad>& toLoad,
                 int version, int* fedChannels)
{
    graph.clear();
    // All nodes are read before any wire, whatever their order in the file, because wires refer to
    // nodes by uid.
    forEachChild (element, "NODE", [&] (const juce::XmlElement& e) { readNode (graph, e, channel, toLoad, fedChannels); });
    forEachChild (element, "WIRE", [&] (const juce::XmlElement& w)
    {
        graph.connect (intAttribute (w, "src", 0), intAttribute (w, "dst", 0), intAttribute (w, "pin", 0));
    });
    // Runs last, when both the nodes and the wires of the old graph are in place.
    if (version <= 5)
        addSidechainNodes (graph);
}

void feedSidechainOut (Graph& graph)
{
    auto* out = firstOfType (graph, output);
    auto* side = firstOfType (graph, scout);
    if (out == nullptr || side == nullptr || graph.wires.empty())
        return;
    // Looks at every Sidechain Out, not just the first: a wire into any of them means the graph
    // already has its own feed.
    for (auto& w : graph.wires)
        if (auto* dst = graph.find (w.dst); dst != nullptr && dst->type == scout)
            return;

    // The sources are collected first because connect can change graph.wires, which must not
    // happen while looping over it. With wires 3 to 1 and 5 to 1, Output 1 and Sidechain Out 9, it
    // connects 3 to 9 and 5 to 9.
    std::vector<int> sources;
    for (auto& w : graph.wires)
        if (w.dst == out->uid)
            sources.push_back (w.src);
    for (int src : sources)
        graph.connect (src, side->uid, 0);
}

bool apply (const juce::XmlElement& set, Engine& engine, Info& info, std::vector<PluginToLoad>& toLoad)
{
    // Must stay ahead of every change, since false promises the caller that nothing was touched.
    if (! isTag (set, "KORVELSET"))
        return false;

    // 0 and below convert as version 1 does.
    const int version = juce::jlimit (1, 7, intAttribute (set, "version", 1));
    const auto name = set.getStringAttribute ("name", "Set");

    toLoad.clear();
    engine.rack.clearInserts();
    engine.chordPitchClass.store (-1);
    engine.chordNote.store (-1);

    bool open = false;
    if (auto* master = child (set, "MASTER"))
    {
        for (int i = 0; i < kNumMasterParams; ++i)
            engine.master[i].store (rowValue (*master, masterParamInfo (i)));
        open = master->getBoolAttribute ("open", false);
        applyInserts (*master, toLoad);
    }
    // Comes after applyInserts, so the set's own inserts are already in the list.
    if (version <= 6)
        appendSeededInserts (toLoad);

    // Every channel is reset first, since a set may lack some CHANNEL elements and the previous
    // set's content would otherwise remain there.
    engine.sequencer.clearAll();
    for (int c = 0; c < kNumChannels; ++c)
    {
        for (int i = 0; i < kNumChanParams; ++i)
            engine.channels[c].params[i].store (chanParamInfo (i).defaultValue);
        engine.graphs[c].makeDefault();
        engine.resetMacros (c);
    }

    // One bit per channel, bit 0 for the first. The zeroed arrays select bank A, variation 1 for a
    // channel the set does not mention.
    int fedChannels = 0;
    int banks[kNumChannels] {};
    int variations[kNumChannels] {};
    forEachChild (set, "CHANNEL", [&] (const juce::XmlElement& e)
    {
        readChannel (e, engine, toLoad, version, &fedChannels, banks, variations);
    });

    // Waits for all channels because a CHANNEL element read later would replace a graph fed
    // earlier. A mask of 5, binary 101, feeds channels 0 and 2.
    for (int c = 0; c < kNumChannels; ++c)
        if ((fedChannels >> c) & 1)
            feedSidechainOut (engine.graphs[c]);

    for (int c = 0; c < kNumChannels; ++c)
    {
        auto& chan = engine.sequencer.chans[c];
        // Bank 1 and variation 2 select slot 10. The slot is stored before switchNow, so code that
        // sees the flag finds the new selection.
        chan.selected.store (banks[c] * 8 + variations[c]);
        chan.switchNow.store (true);
    }

    info.name = name;
    info.open = open;
    for (int c = 0; c < kNumChannels; ++c)
    {
        info.bank[c] = banks[c];
        info.variation[c] = variations[c];
    }
    return true;
}
} // namespace korvel::sets
