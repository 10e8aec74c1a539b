/*
 * Keeps the table that ties MIDI sources to controls. The message thread edits slots while the
 * audio thread matches events against their keys, so a non-negative key is what marks a slot as
 * live. Edits that go through raise changeCount.
 */
#include "Link.h"

namespace korvel::link
{
juce::String Source::text() const
{
    if (kind == 0 || number < 0)
        return "--";
    return (kind == 2 ? "CC " : "NOTE ") + juce::String (number) + "  (MIDI ch " + juce::String (channel + 1) + ")";
}

Target::Target (int k, int c, int i, int p, juce::String n)
    : kind (k), channel (c), index (i), param (p), name (std::move (n))
{
}

Target::Target (const Target& other) { *this = other; }

Target& Target::operator= (const Target& other)
{
    if (this != &other)
    {
        kind.store (other.kind.load());
        channel.store (other.channel.load());
        index.store (other.index.load());
        param.store (other.param.load());
        extra.store (other.extra.load());
        name = other.name;
    }
    return *this;
}

bool Target::operator== (const Target& o) const
{
    return kind.load() == o.kind.load() && channel.load() == o.channel.load() && index.load() == o.index.load()
        && param.load() == o.param.load() && extra.load() == o.extra.load() && name == o.name;
}

// The key goes first, so new events stop matching before the target is emptied; one that already
// matched finds the old kind or none, which does nothing. The other numbers and the name stay
// behind, so check the key before comparing a slot's target.
void Map::retire (Slot& slot)
{
    slot.key.store (-1);
    slot.pending.store (-1);
    slot.target.kind.store (Target::none);
}

int Map::assign (const Source& source, const Target& target, int mode)
{
    if (source.kind == 0 || source.number < 0 || target.kind.load() == Target::none)
        return -1;

    const int key = source.packed();
    // One source drives one target and the reverse: linking CC 74 to a macro drops CC 74's old
    // link and the macro's old source. The slots freed here are open to the search below, so even
    // a full table accepts a relink.
    for (auto& slot : slots)
        if (slot.key.load() >= 0 && (slot.key.load() == key || slot.target == target))
            retire (slot);

    for (int j = 0; j < kNumSlots; ++j)
    {
        // The search starts after the last slot filled and wraps from 255 to 0.
        const int s = (nextSlot + j) % kNumSlots;
        auto& slot = slots[s];
        if (slot.key.load() >= 0)
            continue;
        slot.target = target;
        slot.mode.store (juce::jlimit (0, 2, mode));
        // Zero counts as low, so in toggle or push mode a first controller value of 64 or more
        // acts as a rise.
        slot.lastValue.store (0);
        slot.pending.store (-1);
        slot.key.store (key); // published last
        nextSlot = (s + 1) % kNumSlots;
        ++changeCount;
        return s;
    }
    return -1;
}

int Map::find (const Target& target) const
{
    for (int s = 0; s < kNumSlots; ++s)
        if (slots[s].key.load() >= 0 && slots[s].target == target)
            return s;
    return -1;
}

void Map::clear (const Target& target)
{
    bool any = false;
    for (auto& slot : slots)
        if (slot.key.load() >= 0 && slot.target == target)
        {
            retire (slot);
            any = true;
        }
    if (any)
        ++changeCount;
}

void Map::clearAll()
{
    for (auto& slot : slots)
        retire (slot);
    ++changeCount;
}

void Map::setMode (int slot, int mode)
{
    if (slot < 0 || slot >= kNumSlots || slots[slot].key.load() < 0)
        return;
    slots[slot].mode.exchange (juce::jlimit (0, 2, mode));
    ++changeCount;
}

Target Map::targetOf (int slot) const
{
    if (slot < 0 || slot >= kNumSlots)
        return {};
    return slots[slot].target;
}
} // namespace korvel::link
