/*
 * Gives link targets two texts: a label for people and a dotted address, such as ch3.n12.on, that
 * parseTargetText reads back. The parser splits off the owner at the first dot, then tries the
 * node, plug-in and fixed forms before looking the rest up in the parameter tables. Text it cannot
 * read gives an empty Target, whose kind is none.
 */
#include "TargetText.h"

#include "engine/Params.h"

#include <limits>

namespace korvel::link
{
namespace
{
    /** Not empty and made only of 0..9. */
    bool isNumber (const juce::String& text)
    {
        // Checked before conversion because leadingDigits alone would take "12x" as 12.
        return text.isNotEmpty() && text.containsOnly ("0123456789");
    }

    /** The value of a text made only of decimal digits; -1 for any other text and for one
        beyond the int range. */
    int numberOf (const juce::String& text)
    {
        if (! isNumber (text))
            return -1;
        const int value = leadingDigits (text);
        // The largest int is also the saturation value, so the digits decide: "2147483647" passes,
        // even with leading zeros, and "2147483648" gives -1.
        if (value == std::numeric_limits<int>::max() && text.trimCharactersAtStart ("0") != "2147483647")
            return -1; // saturated: the digits overflow int
        return value;
    }

    /** The table row whose id equals text exactly, or -1. */
    template <typename RowOf>
    int rowWithId (const juce::String& text, int numRows, RowOf rowOf)
    {
        for (int i = 0; i < numRows; ++i)
            if (text == rowOf (i).id)
                return i;
        return -1;
    }

    // Channel 2 with uid 12 gives "ch3.n12": the channel is raised by one, the uid is not.
    juce::String nodeText (const Target& t)
    {
        return chPrefix (t.channel.load()) + ".n" + juce::String (t.index.load());
    }

    /** The target of "on" or "p" + parameter index after a plug-in's address; matched is
        false when tail is neither. A parameter number beyond int gives the empty Target. */
    Target pluginTarget (const juce::String& tail, int channel, int index, bool& matched)
    {
        // Set before the number is checked, so an oversized "p99999999999" counts as recognised
        // and yields the empty Target instead of becoming a node parameter of that name.
        matched = true;
        // On a channel this gives nodeOn, which the audio thread applies itself; on the master it
        // gives pluginOn, which waits for the pump.
        if (tail == "on")
            return { channel == 8 ? Target::pluginOn : Target::nodeOn, channel, index };
        if (tail.startsWithChar ('p') && isNumber (tail.substring (1)))
        {
            const int param = numberOf (tail.substring (1));
            return param < 0 ? Target() : Target (Target::pluginParam, channel, index, param);
        }
        matched = false;
        return {};
    }
} // namespace

juce::String chName (int channel)
{
    return "Ch " + juce::String (channel + 1);
}

juce::String labelOf (const Target& t)
{
    const int channel = t.channel.load();
    const int index = t.index.load();
    const auto c = chName (channel);

    switch (t.kind.load())
    {
        case Target::masterParam: return index >= 0 && index < kNumMasterParams ? masterParamInfo (index).name : "Master";
        case Target::chanParam:   return c + "  " + chanParamInfo (index).name; // row 0, Transpose, outside 0..7
        case Target::macro:       return c + "  Macro " + juce::String (index + 1);
        case Target::bank:        return c + "  Bank";
        case Target::variation:   return c + "  Variation";
        case Target::transport:   return index == 1 ? "Rewind" : index == 2 ? "Stop" : "Play / Stop";
        case Target::nodeParam:   return c + "  Node " + juce::String (index) + "  " + t.name;
        case Target::nodeOn:      return c + "  Node " + juce::String (index) + "  On";
        case Target::pluginParam:
        case Target::pluginOn:
        {
            // The parameter number is raised by one for display and the master slot is shown as
            // stored: param 4 of slot 2, without a name, reads "Master  VST FX 2  #5".
            const bool master = channel == 8;
            const auto owner = master ? juce::String ("Master") : c;
            const auto what = t.name.isNotEmpty() ? t.name : master ? "VST FX " + juce::String (index) : juce::String ("Plugin");
            return owner + "  " + what + (t.kind.load() == Target::pluginOn ? juce::String ("  On") : "  #" + juce::String (t.param.load() + 1));
        }
        default: return {};
    }
}

juce::String chPrefix (int channel)
{
    return "ch" + juce::String (channel + 1);
}

// An empty result means the target cannot be written, and toXml skips it. Plug-in parameters stay
// zero-based here, so the one labelled "#5" is written as ".p4".
juce::String targetText (const Target& t)
{
    const int channel = t.channel.load();
    const int index = t.index.load();

    switch (t.kind.load())
    {
        case Target::masterParam: return juce::String ("master.") + masterParamInfo (index).id;
        case Target::chanParam:   return chPrefix (channel) + "." + chanParamInfo (index).id;
        case Target::macro:       return chPrefix (channel) + ".macro" + juce::String (index + 1);
        case Target::bank:        return chPrefix (channel) + ".bank";
        case Target::variation:   return chPrefix (channel) + ".var";
        case Target::transport:   return index == 1 ? "transport.rewind" : index == 2 ? "transport.stop" : "transport.playstop";
        case Target::nodeParam:   return t.name.isEmpty() ? juce::String() : nodeText (t) + "." + t.name;
        case Target::nodeOn:      return nodeText (t) + ".on";
        case Target::pluginParam:
        case Target::pluginOn:
        {
            const auto address = channel == 8 ? "master.fx" + juce::String (index) : nodeText (t);
            return address + (t.kind.load() == Target::pluginOn ? juce::String (".on") : ".p" + juce::String (t.param.load()));
        }
        default: return {};
    }
}

Target parseTargetText (const juce::String& text)
{
    // "ch3.n12.on" splits into "ch3" and "n12.on"; further down the rest splits again into "n12"
    // and "on".
    const auto head = text.upToFirstOccurrenceOf (".", false, false);
    const auto rest = text.fromFirstOccurrenceOf (".", false, false);

    if (head == "transport")
    {
        const int command = rest == "playstop" ? 0 : rest == "rewind" ? 1 : rest == "stop" ? 2 : -1;
        return command < 0 ? Target() : Target (Target::transport, 0, command);
    }

    int owner = 8;
    if (head != "master")
    {
        if (! head.startsWith ("ch"))
            return {};
        // "ch3" gives 2. "ch" and "ch0" give -1, and "ch9" gives 8, which must be refused because
        // 8 stands for the master below.
        owner = leadingDigits (head.substring (2)) - 1;
        if (owner < 0 || owner > 7)
            return {};
    }

    const auto sub = rest.upToFirstOccurrenceOf (".", false, false);
    const auto tail = rest.fromFirstOccurrenceOf (".", false, false);

    if (owner == 8)
    {
        if (sub.startsWith ("fx") && isNumber (sub.substring (2)))
        {
            const int slot = numberOf (sub.substring (2));
            bool matched = false;
            // The matched flag is not needed here: after fx and digits, an unknown tail gives the
            // empty Target and the row table is not tried.
            return slot < 0 ? Target() : pluginTarget (tail, 8, slot, matched);
        }

        const int row = rowWithId (rest, kNumMasterParams, masterParamInfo);
        return row < 0 ? Target() : Target (Target::masterParam, 0, row);
    }

    // Without a tail, "n12" is no node address and goes on to the fixed names and the channel
    // table.
    if (sub.startsWithChar ('n') && isNumber (sub.substring (1)) && tail.isNotEmpty())
    {
        const int uid = numberOf (sub.substring (1));
        if (uid < 0)
            return {};
        bool matched = false;
        if (auto plugin = pluginTarget (tail, owner, uid, matched); matched)
            return plugin;
        // The -1 marks a parameter index not yet resolved, which the link step ignores. The tail
        // is kept as the name, the part targetText writes, so the address survives a load and
        // save.
        return { Target::nodeParam, owner, uid, -1, tail };
    }

    if (rest == "bank")
        return { Target::bank, owner, 0 };
    if (rest == "var")
        return { Target::variation, owner, 0 };
    if (rest.startsWith ("macro"))
    {
        // "macro1" gives 0; "macro" and "macro0" both give -1 and are refused.
        const int macro = leadingDigits (rest.substring (5)) - 1;
        return macro < 0 || macro > 8 ? Target() : Target (Target::macro, owner, macro);
    }

    const int row = rowWithId (rest, kNumChanParams, chanParamInfo);
    return row < 0 ? Target() : Target (Target::chanParam, owner, row);
}

// Stops at the first character that is not a digit, so an empty text and "-3" both give 0.
int leadingDigits (const juce::String& text)
{
    constexpr int most = std::numeric_limits<int>::max();
    int value = 0;
    for (auto p = text.getCharPointer(); *p >= '0' && *p <= '9'; ++p)
    {
        const int digit = (int) (*p - '0');
        // The test comes before the multiplication, so nothing overflows. After 214748364, a 7
        // still fits and makes 2147483647, while an 8 lowers the limit to 214748363 and saturates;
        // further digits keep it there.
        value = value > (most - digit) / 10 ? most : value * 10 + digit;
    }
    return value;
}
} // namespace korvel::link
