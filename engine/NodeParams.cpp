/*
 * Describes the parameters of the built-in node types in constant tables, and turns ids into
 * indices and values into display text. A type number selects a table through tableOf, and the
 * lookups check the index against its row count before handing out a row. builtInText formats one
 * value from its row, and builtInSummary joins a few such texts into a short line for the whole
 * node. Row order matters throughout: node values are stored by row position, and the summaries
 * pick their rows by number.
 */
#include "NodeParams.h"

#include "../dsp/Delay.h"
#include "../dsp/FilterTypes.h"
#include "../dsp/MasterSpecs.h"
#include "../dsp/Reverb.h"
#include "../dsp/Saturator.h"
#include "../dsp/SyncDivisions.h"
#include "../dsp/VowelFilter.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace korvel::graph
{
namespace detail
{
    using K = ParamRow::Kind;

    // The column rows are recognised in namedValue by an id that starts with 'c', so another row
    // whose id starts that way would have its value shown as a vowel name.
    const ParamRow vowel[12] = {
        { "mix", "Vowel", 0.0f, 1.0f, 0.0f, 1.0f, "", 1.0f, K::continuous },
        { "res", "Resonance", 0.0f, 1.0f, 0.5f, 0.5f, "", 1.0f, K::continuous },
        { "rate", "Rate", 0.0f, 12.0f, 6.0f, 6.0f, "", 1.0f, K::integer },
        { "mode", "Mode", 0.0f, 2.0f, 0.0f, 0.0f, "", 1.0f, K::integer },
        { "c1", "Column 1", 0.0f, 4.0f, 0.0f, 0.0f, "", 1.0f, K::integer },
        { "c2", "Column 2", 0.0f, 4.0f, 1.0f, 1.0f, "", 1.0f, K::integer },
        { "c3", "Column 3", 0.0f, 4.0f, 2.0f, 2.0f, "", 1.0f, K::integer },
        { "c4", "Column 4", 0.0f, 4.0f, 3.0f, 3.0f, "", 1.0f, K::integer },
        { "c5", "Column 5", 0.0f, 4.0f, 4.0f, 4.0f, "", 1.0f, K::integer },
        { "c6", "Column 6", 0.0f, 4.0f, 3.0f, 3.0f, "", 1.0f, K::integer },
        { "c7", "Column 7", 0.0f, 4.0f, 2.0f, 2.0f, "", 1.0f, K::integer },
        { "c8", "Column 8", 0.0f, 4.0f, 1.0f, 1.0f, "", 1.0f, K::integer },
    };

    // The small skews give the low end of a wide range more of the control's travel: half way on
    // Attack is 0.1 + 4999.9 * 0.5^(1 / 0.3), about 496 ms rather than 2500. The summary reads
    // rows 0, 1 and 3.
    const ParamRow filter[9] = {
        { "type", "Type", 0.0f, 37.0f, 2.0f, 2.0f, "", 1.0f, K::integer },
        { "cut", "Cutoff", 20.0f, 20000.0f, 20000.0f, 1500.0f, "Hz", 0.25f, K::continuous },
        { "res", "Resonance", 0.0f, 1.0f, 0.2f, 0.35f, "", 1.0f, K::continuous },
        { "env", "Env", -8.0f, 8.0f, 0.0f, 0.0f, "oct", 1.0f, K::continuous },
        { "att", "Attack", 0.1f, 5000.0f, 5.0f, 5.0f, "ms", 0.3f, K::continuous },
        { "dec", "Decay", 1.0f, 5000.0f, 300.0f, 300.0f, "ms", 0.3f, K::continuous },
        { "sus", "Sustain", 0.0f, 1.0f, 0.0f, 0.0f, "", 1.0f, K::continuous },
        { "rel", "Release", 1.0f, 5000.0f, 250.0f, 250.0f, "ms", 0.3f, K::continuous },
        { "drive", "Drive", 0.0f, 1.0f, 0.0f, 0.0f, "", 1.0f, K::continuous },
    };

    // Steps is a 16-bit mask, bit i for step i; 48059 is 0xBBBB.
    const ParamRow gate[5] = {
        { "depth", "Depth", 0.0f, 1.0f, 0.0f, 1.0f, "", 1.0f, K::continuous },
        { "rate", "Rate", 2.0f, 15.0f, 12.0f, 12.0f, "", 1.0f, K::integer },
        { "att", "Attack", 0.5f, 50.0f, 2.0f, 2.0f, "ms", 0.5f, K::continuous },
        { "rel", "Release", 1.0f, 300.0f, 30.0f, 30.0f, "ms", 0.5f, K::continuous },
        { "steps", "Steps", 0.0f, 65535.0f, 48059.0f, 48059.0f, "", 1.0f, K::mask },
    };

    // Both rows named "Time": the note value while Sync is on, milliseconds while it is off.
    const ParamRow delay[6] = {
        { "sync", "Sync", 0.0f, 1.0f, 1.0f, 1.0f, "", 1.0f, K::toggle },
        { "note", "Time", 0.0f, 13.0f, 6.0f, 6.0f, "", 1.0f, K::integer },
        { "ms", "Time", 10.0f, 2000.0f, 375.0f, 375.0f, "ms", 0.4f, K::continuous },
        { "fb", "Feedback", 0.0f, 0.95f, 0.35f, 0.35f, "", 1.0f, K::continuous },
        { "tone", "Tone", 500.0f, 18000.0f, 6000.0f, 6000.0f, "Hz", 0.3f, K::continuous },
        { "mix", "Mix", 0.0f, 1.0f, 0.0f, 0.35f, "", 1.0f, K::continuous },
    };

    // Tone runs from -1 to 1 without a unit, so builtInText shows it as a signed percentage.
    const ParamRow saturator[5] = {
        { "mode", "Mode", 0.0f, 3.0f, 0.0f, 0.0f, "", 1.0f, K::integer },
        { "drive", "Drive", 0.0f, 1.0f, 0.0f, 0.4f, "", 1.0f, K::continuous },
        { "tone", "Tone", -1.0f, 1.0f, 0.0f, 0.0f, "", 1.0f, K::continuous },
        { "mix", "Mix", 0.0f, 1.0f, 1.0f, 1.0f, "", 1.0f, K::continuous },
        { "out", "Output", -24.0f, 12.0f, 0.0f, 0.0f, "dB", 1.0f, K::continuous },
    };

    // Pre-delay's skew of 0.5 squares the control position: half way is 250 * 0.25 = 62.5 ms.
    const ParamRow reverb[6] = {
        { "voicing", "Voicing", 0.0f, 8.0f, 1.0f, 1.0f, "", 1.0f, K::integer },
        { "size", "Size", 0.0f, 1.0f, 0.6f, 0.6f, "", 1.0f, K::continuous },
        { "decay", "Decay", 0.0f, 1.0f, 0.5f, 0.5f, "", 1.0f, K::continuous },
        { "damp", "Damp", 0.0f, 1.0f, 0.5f, 0.5f, "", 1.0f, K::continuous },
        { "pre", "Pre-delay", 0.0f, 250.0f, 20.0f, 20.0f, "ms", 0.5f, K::continuous },
        { "mix", "Mix", 0.0f, 1.0f, 0.0f, 0.3f, "", 1.0f, K::continuous },
    };

    // Four bands of nine rows; init and rest are equal throughout.
   #define KORVEL_DYNEQ_BAND(n, freq, q, duck, thresh, attack, release) \
        { "b" #n "On", "Point " #n " On", 0.0f, 1.0f, 1.0f, 1.0f, "", 1.0f, K::toggle }, \
        { "b" #n "Freq", "Point " #n " Freq", 60.0f, 12000.0f, freq, freq, "Hz", 0.3f, K::continuous }, \
        { "b" #n "Q", "Point " #n " Q", 0.3f, 6.0f, q, q, "", 0.5f, K::continuous }, \
        { "b" #n "Gain", "Point " #n " Gain", 0.0f, 1.0f, 0.5f, 0.5f, "vol", 1.0f, K::continuous }, \
        { "b" #n "Duck", "Point " #n " Duck", 0.0f, 1.0f, duck, duck, "vol", 1.0f, K::continuous }, \
        { "b" #n "Thresh", "Point " #n " Threshold", -70.0f, 0.0f, thresh, thresh, "dB", 1.0f, K::continuous }, \
        { "b" #n "Ratio", "Point " #n " Ratio", 1.0f, 10.0f, 2.5f, 2.5f, ":1", 0.5f, K::continuous }, \
        { "b" #n "Attack", "Point " #n " Attack", 1.0f, 200.0f, attack, attack, "ms", 0.4f, K::continuous }, \
        { "b" #n "Release", "Point " #n " Release", 20.0f, 2000.0f, release, release, "ms", 0.4f, K::continuous }

    // Row k of point n, with k from 0, is at 9 * (n - 1) + k: the Threshold of point 3 is 18 + 5 =
    // 23, with the id "b3Thresh". A row added to the macro moves the rows of each later point and
    // changes the count in tableOf.
    const ParamRow dyneq[36] = {
        KORVEL_DYNEQ_BAND (1, 450.0f, 1.2f, 0.4207f, -40.0f, 15.0f, 300.0f),
        KORVEL_DYNEQ_BAND (2, 2600.0f, 1.4f, 0.3749f, -42.0f, 10.0f, 250.0f),
        KORVEL_DYNEQ_BAND (3, 1100.0f, 1.2f, 0.5f, -40.0f, 12.0f, 280.0f),
        KORVEL_DYNEQ_BAND (4, 6000.0f, 1.4f, 0.5f, -44.0f, 8.0f, 220.0f),
    };
   #undef KORVEL_DYNEQ_BAND

    // Rate's skew of 0.5 puts 0.05 + 3.95 * 0.25 = 1.0375 Hz at the middle of the control.
    const ParamRow phaser[4] = {
        { "rate", "Rate", 0.05f, 4.0f, 1.6f, 1.6f, "Hz", 0.5f, K::continuous },
        { "depth", "Depth", 0.0f, 1.0f, 0.8f, 0.8f, "", 1.0f, K::continuous },
        { "fb", "Feedback", 0.0f, 0.9f, 0.5f, 0.5f, "", 1.0f, K::continuous },
        { "mix", "Mix", 0.0f, 1.0f, 0.5f, 0.5f, "", 1.0f, K::continuous },
    };

    // Frequency and Mix are rows 3 and 5, which the summary reads by number.
    const ParamRow wah[6] = {
        { "sens", "Sensitivity", 0.0f, 1.0f, 0.5f, 0.5f, "", 1.0f, K::continuous },
        { "rate", "Rate", 0.05f, 8.0f, 1.0f, 1.0f, "Hz", 0.4f, K::continuous },
        { "lfo", "LFO Depth", 0.0f, 1.0f, 0.0f, 0.0f, "", 1.0f, K::continuous },
        { "freq", "Frequency", 100.0f, 1500.0f, 400.0f, 400.0f, "Hz", 0.5f, K::continuous },
        { "q", "Q", 0.0f, 1.0f, 0.6f, 0.6f, "", 1.0f, K::continuous },
        { "mix", "Mix", 0.0f, 1.0f, 1.0f, 1.0f, "", 1.0f, K::continuous },
    };

    // A node of this type has these values but no effect object: makeNodeDsp returns null for it.
    const ParamRow feedback[2] = {
        { "level", "Level", 0.0f, 1.0f, 0.5f, 0.5f, "", 1.0f, K::continuous },
        { "invert", "Invert", 0.0f, 1.0f, 0.0f, 0.0f, "", 1.0f, K::toggle },
    };

    // Row j and row j + 8 belong to channel j + 1: whether its Sidechain Out is taken in, and its gain.
   #define KORVEL_KEY_ON(n) { "on" #n, "Ch " #n, 0.0f, 1.0f, 0.0f, 0.0f, "", 1.0f, K::toggle }
   #define KORVEL_KEY_GAIN(n) { "gain" #n, "Ch " #n " Gain", -60.0f, 6.0f, 0.0f, 0.0f, "dB", 1.0f, K::continuous }
    // Channel 3, for example, has "on3" in row 2 and "gain3" in row 10. The summary relies on the
    // switches filling rows 0 to 7.
    const ParamRow key[16] = {
        KORVEL_KEY_ON (1), KORVEL_KEY_ON (2), KORVEL_KEY_ON (3), KORVEL_KEY_ON (4),
        KORVEL_KEY_ON (5), KORVEL_KEY_ON (6), KORVEL_KEY_ON (7), KORVEL_KEY_ON (8),
        KORVEL_KEY_GAIN (1), KORVEL_KEY_GAIN (2), KORVEL_KEY_GAIN (3), KORVEL_KEY_GAIN (4),
        KORVEL_KEY_GAIN (5), KORVEL_KEY_GAIN (6), KORVEL_KEY_GAIN (7), KORVEL_KEY_GAIN (8),
    };
   #undef KORVEL_KEY_ON
   #undef KORVEL_KEY_GAIN
} // namespace detail

namespace
{
    // A view of one of the constant arrays above. It owns nothing, and rows is null exactly when
    // count is 0.
    struct Table
    {
        const ParamRow* rows;
        int count;
    };

    // Each count is written by hand and has to equal its array's length: a larger one would let
    // the lookups read past the end, a smaller one would hide the last rows. Types without a table
    // get a count of 0, so each index fails the range test and each id search ends at once.
    Table tableOf (int type)
    {
        switch (type)
        {
            case vowel:     return { detail::vowel, 12 };
            case filter:    return { detail::filter, 9 };
            case gate:      return { detail::gate, 5 };
            case delay:     return { detail::delay, 6 };
            case saturator: return { detail::saturator, 5 };
            case reverb:    return { detail::reverb, 6 };
            case dyneq:     return { detail::dyneq, 36 };
            case phaser:    return { detail::phaser, 4 };
            case wah:       return { detail::wah, 6 };
            case feedback:  return { detail::feedback, 2 };
            case key:       return { detail::key, 16 };
            default:        return { nullptr, 0 };
        }
    }

    // Indexed by type number, so the order here has to follow the type constants. The same holds
    // for kTypeNames.
    constexpr const char* kTypeIds[numTypes] = {
        "vsti", "vstfx", "vowel", "filter", "gate", "delay", "saturator", "reverb",
        "dyneq", "phaser", "wah", "feedback", "key", "output", "scout"
    };

    constexpr const char* kTypeNames[numTypes] = {
        "VSTi", "VST FX", "Vowel", "Filter", "Trance Gate", "Sync Delay", "Saturator", "Reverb",
        "Dyn EQ", "Phaser", "Wah", "Feedback", "Sidechain In", "Output", "Sidechain Out"
    };
} // namespace

// An unknown type gives an empty string rather than null, so the result can go straight into a
// string.
const char* typeId (int type)
{
    return (type >= 0 && type < numTypes) ? kTypeIds[type] : "";
}

const char* typeName (int type)
{
    return (type >= 0 && type < numTypes) ? kTypeNames[type] : "";
}

int builtInCount (int type)
{
    return tableOf (type).count;
}

// The row lies in a constant array, so the pointer stays valid for the life of the program.
const ParamRow* builtInParam (int type, int index)
{
    const auto table = tableOf (type);
    return (index >= 0 && index < table.count) ? table.rows + index : nullptr;
}

// Hosted types have no table, so their id is the parameter's position itself; built-in ids are
// searched for in the table. -1 means not found, but a hosted index is not compared with any
// plug-in's parameter count.
int paramFromId (int type, const juce::String& id)
{
    if (type == vsti || type == vstfx)
    {
        // An empty id needs its own test: the digit loop would not run and would return 0, a valid
        // index.
        if (id.isEmpty() || ! id.containsOnly ("0123456789"))
            return -1;
        // Read by hand: JUCE's integer reader wraps, so "4294967308" would come back as 12.
        long long value = 0;
        for (auto c : id)
        {
            value = value * 10 + (c - '0');
            // Tested after each digit, so value is at most INT_MAX before the next multiplication
            // and a long long cannot overflow, however long the id. "2147483647" is accepted and
            // "2147483648" is not.
            if (value > INT_MAX)
                return -1;
        }
        return (int) value;
    }

    // The match is exact, including case: "b1Freq" is found and "b1freq" is not.
    const auto table = tableOf (type);
    for (int i = 0; i < table.count; ++i)
        if (id == table.rows[i].id)
            return i;
    return -1;
}
} // namespace korvel::graph

namespace korvel::graph
{
namespace
{
    /** The nearest integer, halves away from zero; -1 for NaN, and clamped first so the
        conversion never overflows. Every caller tests the result against a small range. */
    int nearest (float v)
    {
        if (std::isnan (v))
            return -1;
        return (int) std::lround (std::clamp (v, -1.0e9f, 1.0e9f));
    }

    // Only the plus is added here, as the number brings its own minus: 3 with one decimal is
    // "+3.0", -3 is "-3.0", and 0 has no sign.
    juce::String signedFixed (float v, int decimals)
    {
        return (v > 0.0f ? "+" : "") + juce::String (v, decimals);
    }

    const char* syncName (float v)
    {
        // The clamp keeps the index within 0 to 15 whatever the value; a NaN arrives as -1 and
        // gives the first name.
        return orrery::syncDivisions[(size_t) std::clamp (nearest (v), 0, 15)].name;
    }

    /** The names of stepped rows that have them; null for every other row. */
    const char* namedValue (int type, const juce::String& id, float value)
    {
        switch (type)
        {
            case vowel:
                if (id == "rate") return syncName (value);
                if (id == "mode") return vowelModeName (nearest (value));
                if (id.startsWithChar ('c')) return vowelName (nearest (value));
                return nullptr;
            case filter:    return id == "type" ? filterTypeName (nearest (value)) : nullptr;
            case gate:      return id == "rate" ? syncName (value) : nullptr;
            case delay:
                if (id != "note")
                    return nullptr;
                // Truncated after adding a half; NaN reads as the first note.
                return kDelayNotes[std::isnan (value) ? 0 : (size_t) std::clamp (value + 0.5f, 0.0f, 13.0f)].name;
            case saturator: return id == "mode" ? satModeName (nearest (value)) : nullptr;
            case reverb:    return id == "voicing" ? reverbVoicingName (nearest (value)) : nullptr;
            default:        return nullptr;
        }
    }
} // namespace

// The tests run from the most specific to the most general: switch, named step, unit, then the
// row's range. The value is formatted as given, without clamping it to the row.
juce::String builtInText (int type, int index, float value)
{
    const auto* row = builtInParam (type, index);
    if (row == nullptr)
        return {};
    if (row->kind == ParamRow::toggle)
        return value >= 0.5f ? "On" : "Off";
    // Null means that the row has no names, and the number is formatted below instead.
    if (const auto* name = namedValue (type, row->id, value))
        return name;

    const juce::String unit (row->unit);
    // 1500 gives "1.50 kHz" and 450 gives "450 Hz".
    if (unit == "Hz")
        return value >= 1000.0f ? juce::String (value / 1000.0f, 2) + " kHz" : juce::String (nearest (value)) + " Hz";
    // Short times keep one decimal: 2 gives "2.0 ms", 375 gives "375 ms".
    if (unit == "ms")
        return value < 10.0f ? juce::String (value, 1) + " ms" : juce::String (nearest (value)) + " ms";
    if (unit == "dB")
        return signedFixed (value, 1) + " dB";
    if (unit == ":1")
        return juce::String (value, 1) + ":1";
    if (unit == "oct")
        return signedFixed (value, 1) + " oct";
    if (unit == "vol")
    {
        // The stored value is a position on a volume scale, not a gain, so it is converted before
        // the decibels are worked out.
        const float g = Halvard::trackVolumeGain (value);
        // The logarithm of 0 is minus infinity, so a gain of 0 gets -100 instead, which the next
        // test turns into "-inf". Tiny gains at or below -99 dB read the same. A gain of 0.5 gives
        // about -6.0 dB.
        const float db = g > 0.0f ? 20.0f * std::log10 (g) : -100.0f;
        if (db <= -99.0f)
            return "-inf";
        // The small margin keeps the plus off a gain that shows as 0.0.
        return (db > 0.05f ? "+" : "") + juce::String (db, 1) + " dB";
    }
    // The row's limits decide this, not the value, so a control keeps one format over its whole
    // travel: 0.35 gives "35%" and -0.25 gives "-25%".
    if (row->max <= 1.0f && row->min >= -1.0f)
        return juce::String (nearest (value * 100.0f)) + "%";
    // Rows with a wider range and no unit or name, such as the Dyn EQ's Q: 1.2 gives "1.20".
    return juce::String (value, 2);
}

// params must hold at least the rows of this type, in table order. Each value is loaded on its
// own, so a summary built while another thread sets values can mix old and new ones.
juce::String builtInSummary (int type, const std::atomic<float>* params)
{
    const auto t = [type, params] (int i) { return builtInText (type, i, params[i].load (std::memory_order_relaxed)); };
    // For values already loaded, so that a test and the text after it use the same reading.
    const auto tv = [type] (int i, float v) { return builtInText (type, i, v); };
    const juce::String gap ("  ");

    switch (type)
    {
        case vowel:     return t (0) + gap + t (2);
        case filter:
        {
            // Loaded once: a second load could see another type, and the name might then disagree
            // with the test for OFF.
            const float kind = params[0].load (std::memory_order_relaxed);
            if (nearest (kind) == 0)
                return "OFF";
            auto text = tv (0, kind) + gap + t (1);
            // An envelope amount within 0.01 octave of zero is left out. An amount of 2 adds "
            // env +2.0 oct".
            if (const float env = params[3].load (std::memory_order_relaxed); std::abs (env) > 0.01f)
                text << "  env " << tv (3, env);
            return text;
        }
        case gate:      return t (0) + gap + t (1);
        // Sync decides which of the two Time rows is shown. With Sync off, 375 ms and a Mix of
        // 0.35 give "375 ms  35%".
        case delay:     return (params[0].load (std::memory_order_relaxed) >= 0.5f ? t (1) : t (2)) + gap + t (5);
        case saturator: return t (0) + gap + t (1);
        case reverb:    return t (0) + gap + t (5);
        case phaser:    return t (0) + gap + t (3);
        case wah:       return t (3) + gap + t (5);
        case feedback:
        {
            auto text = t (0);
            // The same 0.5 threshold as for a switch in builtInText.
            if (params[1].load (std::memory_order_relaxed) >= 0.5f)
                text << "  inverted";
            return text;
        }
        case key:
        {
            juce::StringArray from;
            // k is the channel number and k - 1 its switch row. With channels 1 and 3 on, the
            // result is "from Ch 1, 3"; the gains are not shown.
            for (int k = 1; k <= 8; ++k)
                if (params[k - 1].load (std::memory_order_relaxed) >= 0.5f)
                    from.add (juce::String (k));
            return from.isEmpty() ? juce::String ("no source") : "from Ch " + from.joinIntoString (", ");
        }
        case scout:     return "send out";
        // Hosted types, the Dyn EQ and Output have no summary and give an empty string.
        default:        return {};
    }
}
} // namespace korvel::graph
