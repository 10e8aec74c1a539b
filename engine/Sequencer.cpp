#include "Sequencer.h"

#include <algorithm>

namespace korvel::seq
{
namespace
{
    constexpr int kGridTicks[] = { 48, 24, 12, 6, 32, 16, 4 };
    constexpr const char* kGridNames[] = { "1/8", "1/16", "1/32", "1/64", "1/8T", "1/16T", "1/64T" };
} // namespace

int gridTicks (int index) { return kGridTicks[std::clamp (index, 0, 6)]; }
const char* gridName (int index) { return kGridNames[std::clamp (index, 0, 6)]; }

void Sequencer::set (int channel, int slot, Pattern pattern)
{
    if (pattern.notes.size() > (size_t) kMaxNotes)
        pattern.notes.resize (kMaxNotes);

    auto& chan = chans[std::clamp (channel, 0, 7)];
    slot = std::clamp (slot, 0, kNumSlots - 1);
    const int count = (int) pattern.notes.size();
    {
        const juce::SpinLock::ScopedLockType sl (chan.lock);
        std::swap (chan.patterns[slot], pattern);
    }
    chan.noteCount[slot].exchange (count);
}

void Sequencer::clearAll()
{
    for (auto& chan : chans)
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            Pattern old;
            {
                const juce::SpinLock::ScopedLockType sl (chan.lock);
                std::swap (chan.patterns[slot], old);
            }
            chan.noteCount[slot].exchange (0);
        }
}

void Sequencer::render (juce::MidiBuffer& out, const Transport&, int)
{
    // The pattern player comes with the note scheduling; for now a block has no notes.
    out.clear();
    numEvents = 0;
}
} // namespace korvel::seq
