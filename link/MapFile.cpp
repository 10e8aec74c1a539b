/*
 * Turns the link table into an XML document and back. Loading empties the table, then passes each
 * LINK with a readable target through assign, so the rules for clashing links hold for files too.
 * Saving walks the slots in order and hands the text to writeFileAtomically. Channels count from 1
 * in the file and from 0 in memory.
 */
#include "Link.h"
#include "TargetText.h"

#include "engine/SettingsFolder.h"

namespace korvel::link
{
namespace
{
    // Indexed by Mode, so the order must follow that enum.
    const char* const modeNames[] = { "knob", "toggle", "push" };

    bool namesPlugin (int kind) { return kind == Target::pluginParam || kind == Target::pluginOn; }

    /** An attribute's leading decimal integer, blanks before it skipped; 0 when there is none.
        A minus sign reads as no number, which clamps to the same place a negative would. */
    int leadingInt (const juce::XmlElement& e, const char* attribute)
    {
        return leadingDigits (e.getStringAttribute (attribute).trimStart());
    }
} // namespace

juce::File mapsFolder()
{
    auto folder = productFolder().getChildFile ("MIDI Maps");
    folder.createDirectory();
    return folder;
}

void Map::fromXml (const juce::XmlElement& root)
{
    for (auto& slot : slots)
        retire (slot);
    // Counted here as well, so a file without usable links still registers as a change.
    ++changeCount;

    for (auto* e : root.getChildIterator())
    {
        if (! e->getTagName().equalsIgnoreCase ("LINK"))
            continue;

        auto target = parseTargetText (e->getStringAttribute ("target"));
        if (target.kind.load() == Target::none)
            continue;
        // A nodeParam is left alone because its name already holds the parameter name from the
        // target text.
        if (namesPlugin (target.kind.load()))
            target.name = e->getStringAttribute ("plugin");

        Source source;
        // Anything but exactly "note", a missing attribute included, reads as a controller.
        source.kind = e->getStringAttribute ("source") == "note" ? 1 : 2;
        // "16" becomes 15; "0" gives -1 and clamps to 0.
        source.channel = e->hasAttribute ("channel") ? juce::jlimit (0, 15, leadingInt (*e, "channel") - 1) : 0;
        source.number = e->hasAttribute ("number") ? juce::jlimit (0, 127, leadingInt (*e, "number")) : 0;

        const auto modeText = e->getStringAttribute ("mode");
        const int mode = modeText == "toggle" ? toggle : modeText == "push" ? push : knob;

        // On a clash the later link wins; once all slots are taken, further links are dropped.
        assign (source, target, mode);
    }
}

std::unique_ptr<juce::XmlElement> Map::toXml() const
{
    auto root = std::make_unique<juce::XmlElement> ("KORVEL_MIDI_MAP");
    root->setAttribute ("version", 1);

    for (int s = 0; s < kNumSlots; ++s)
    {
        const int key = slots[s].key.load();
        if (key < 0 || ((key >> 12) & 3) == 0)
            continue;

        const auto target = targetOf (s);
        const auto text = targetText (target);
        // A node parameter without a name has no text form and is left out.
        if (text.isEmpty())
            continue;

        // Key 8266 is 2 << 12 | 0 << 8 | 74 and is written as cc, channel 1, number 74.
        const auto source = Source::unpack (key);
        auto* link = root->createNewChildElement ("LINK");
        link->setAttribute ("target", text);
        link->setAttribute ("source", source.kind == 2 ? "cc" : "note");
        link->setAttribute ("channel", source.channel + 1);
        link->setAttribute ("number", source.number);
        link->setAttribute ("mode", modeNames[juce::jlimit (0, 2, slots[s].mode.load())]);
        if (namesPlugin (target.kind.load()) && target.name.isNotEmpty())
            link->setAttribute ("plugin", target.name);
    }
    return root;
}

bool Map::save (const juce::File& file) const
{
    return writeFileAtomically (file, toXml()->toString());
}
} // namespace korvel::link
