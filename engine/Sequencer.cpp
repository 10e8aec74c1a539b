#include "Sequencer.h"

#include <algorithm>
#include <cmath>

namespace korvel::seq
{
namespace
{
    constexpr int kGridTicks[] = { 48, 24, 12, 6, 32, 16, 4 };
    constexpr const char* kGridNames[] = { "1/8", "1/16", "1/32", "1/64", "1/8T", "1/16T", "1/64T" };

    // A region shorter than this falls back to the whole pattern.
    constexpr int kMinRegion = 12;
    // Slack that keeps a note lying exactly on a sample from landing one sample early.
    constexpr double kSampleSlack = 1.0e-6;
    // The farthest swing moves a tick, with a tick to spare.
    constexpr double kMaxSwing = 13.0;

    int validDenominator (int d)
    {
        return (d == 1 || d == 2 || d == 4 || d == 8 || d == 16) ? d : 4;
    }

    int sampleOf (double at, double blockPpq, double pps)
    {
        return std::max (0, (int) std::floor ((at - blockPpq) / pps + kSampleSlack));
    }

    // Position x taken into [0, len).
    double wrap (double x, double len)
    {
        double r = std::fmod (x, len);
        if (r < 0.0)
            r += len;
        return r >= len ? 0.0 : r;
    }
} // namespace

int gridTicks (int index) { return kGridTicks[std::clamp (index, 0, 6)]; }
const char* gridName (int index) { return kGridNames[std::clamp (index, 0, 6)]; }

int barTicks (const Pattern& pattern, int hostNumerator, int hostDenominator)
{
    int q, d;
    if (pattern.ownSig)
    {
        q = (pattern.numerator >= 1 && pattern.numerator <= 32) ? pattern.numerator * 4 : 16;
        d = pattern.denominator;
    }
    else
    {
        q = std::clamp (hostNumerator, 1, 32) * 4;
        d = hostDenominator;
    }
    return q * kTicksPerQuarter / validDenominator (d);
}

int patternTicks (const Pattern& pattern, int hostNumerator, int hostDenominator)
{
    return pattern.bars * barTicks (pattern, hostNumerator, hostDenominator);
}

Region playRegion (const Pattern& pattern, int hostNumerator, int hostDenominator)
{
    const int total = patternTicks (pattern, hostNumerator, hostDenominator);
    const int e = (pattern.loopEnd >= 1 && pattern.loopEnd <= total) ? pattern.loopEnd : total;
    const int s = std::max (0, std::min (pattern.loopStart, std::max (0, e - kMinRegion)));
    if (e - s < kMinRegion)
        return { 0, total };
    return { s, e };
}

double swingTicks (int swing)
{
    return std::max (0, std::min (swing, 75) - 50) / 25.0 * 12.0;
}

double swungTick (double tick, int swing, int regionEnd)
{
    const double n = swingTicks (swing);
    if (n <= 0.0 || tick <= 0.0)
        return tick;

    // Swing works on pairs of sixteenths, one eighth (48 ticks) at a time.
    const double pair = std::floor (tick / 48.0) * 48.0;
    if (pair + 48.0 > regionEnd)
        return tick;

    const double d = tick - pair;
    if (d < 24.0)
        return pair + d * (24.0 + n) / 24.0;
    return pair + 24.0 + n + (d - 24.0) * (24.0 - n) / 24.0;
}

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

Pattern Sequencer::copy (int channel, int slot) const
{
    const auto& chan = chans[std::clamp (channel, 0, 7)];
    const juce::SpinLock::ScopedLockType sl (chan.lock);
    return chan.patterns[std::clamp (slot, 0, kNumSlots - 1)];
}

int Sequencer::addEvent (int sample, int index, int key, int velocity)
{
    if (numEvents >= kMaxEvents)
        return -1;
    events[numEvents] = { sample, index + 1, key, velocity };
    return numEvents++;
}

// Sends scheduled note-off `off` at `sample` and removes it. A note struck in this block whose
// note-off would go out at or before its note-on would hang (the note-off sorts first), so it
// is taken back whole instead.
void Sequencer::sendOff (Chan& chan, int off, int sample, int index)
{
    const auto& o = chan.offs[off];
    if (o.onEvent >= 0 && std::min (sample, lastSample) <= std::min (events[o.onEvent].sample, lastSample))
        events[o.onEvent].velocity = -1;
    else
        addEvent (sample, index, o.key, 0);
    chan.offs[off] = chan.offs[--chan.numOffs];
}

void Sequencer::emitAllOffs (Chan& chan, int index, int sample)
{
    while (chan.numOffs > 0)
        sendOff (chan, chan.numOffs - 1, sample, index);
}

void Sequencer::emitDueOffs (Chan& chan, int index, double upTo, double blockPpq, double pps)
{
    for (int i = 0; i < chan.numOffs;)
    {
        if (chan.offs[i].offPpq < upTo)
            sendOff (chan, i, sampleOf (chan.offs[i].offPpq, blockPpq, pps), index);
        else
            ++i;
    }
}

void Sequencer::notesIn (Chan& chan, int index, const Pattern& pattern, double from, double to,
                         double blockPpq, double pps, int hostNumerator, int hostDenominator)
{
    if (pattern.notes.empty() || from >= to)
        return;

    const Region region = playRegion (pattern, hostNumerator, hostDenominator);
    const double len = (region.end - region.start) / (double) kTicksPerQuarter;
    if (len <= 0.0)
        return;

    // Each pass of the region starts at startPpq + cycle * len. A note's transport position
    // depends only on its cycle, never on where the block starts, so a note on a block
    // boundary falls into exactly one of the two blocks.
    const double regionStart = region.start / (double) kTicksPerQuarter;
    double cycle = std::floor ((from - chan.startPpq) / len);
    if (chan.startPpq + cycle * len > from)
        cycle -= 1.0;
    if (chan.startPpq + (cycle + 1.0) * len <= from)
        cycle += 1.0;

    const int numNotes = (int) pattern.notes.size();
    for (;; cycle += 1.0)
    {
        const double base = chan.startPpq + cycle * len;
        if (base >= to)
            break;

        // The window in ticks of this pass. Swing moves a tick by at most 12, so notes farther
        // than that from the window are passed over before they are swung.
        const double first = (from - base) * kTicksPerQuarter + region.start - kMaxSwing;
        const double last = (to - base) * kTicksPerQuarter + region.start + kMaxSwing;
        const int lowest = (int) std::clamp (std::floor (first), (double) region.start, (double) region.end);
        const int highest = (int) std::clamp (std::ceil (last), (double) region.start, (double) region.end);

        int count = 0;
        for (int i = 0; i < numNotes; ++i)
        {
            const auto& note = pattern.notes[(size_t) i];
            if (note.start < lowest || note.start >= highest)
                continue;

            const double b = swungTick (note.start, pattern.swing, region.end) / kTicksPerQuarter;
            const double at = base + (b - regionStart);
            if (at >= from && at < to)
                strikes[count++] = { at, b, i };
        }

        // In time order, so that a retrigger only ever releases an earlier note of its key,
        // whatever the order of the pattern's notes.
        std::sort (strikes, strikes + count, [] (const Strike& x, const Strike& y)
                   { return x.at < y.at || (x.at == y.at && x.note < y.note); });

        for (int s = 0; s < count; ++s)
        {
            const auto& strike = strikes[s];
            const auto& note = pattern.notes[(size_t) strike.note];
            const int sample = sampleOf (strike.at, blockPpq, pps);

            // A key that still sounds is released before it strikes again, at its own end when that came first.
            for (int i = 0; i < chan.numOffs; ++i)
                if (chan.offs[i].key == note.key)
                {
                    sendOff (chan, i, std::min (sample, sampleOf (chan.offs[i].offPpq, blockPpq, pps)), index);
                    break;
                }

            const int on = addEvent (sample, index, note.key, std::clamp (note.velocity, 1, 127));

            if (chan.numOffs < kMaxOffs)
            {
                const double endTick = swungTick ((double) note.start + note.length, pattern.swing, region.end);
                const double length = std::max (endTick / kTicksPerQuarter - strike.swung, 1.0 / kTicksPerQuarter);
                chan.offs[chan.numOffs++] = { note.key, strike.at + length, on };
            }
        }
    }
}

void Sequencer::render (juce::MidiBuffer& out, const Transport& transport, int numSamples)
{
    out.clear();

    const int hostNum = std::clamp (transport.numerator, 1, 32);
    const int d = transport.denominator;
    const int hostDen = (d == 2 || d == 8 || d == 16) ? d : 4;
    dawNumerator.store (hostNum, std::memory_order_relaxed);
    dawDenominator.store (hostDen, std::memory_order_relaxed);
    numEvents = 0;

    const double tempo = transport.bpm > 1.0 ? transport.bpm : 120.0;
    const double rate = transport.sampleRate > 0.0 ? transport.sampleRate : 48000.0;
    const double pps = tempo / (60.0 * rate);
    const bool playing = transport.playing;
    const double ppq = transport.ppq;
    const double end = playing ? ppq + numSamples * pps : ppq;
    lastSample = std::max (0, numSamples - 1);

    // Notes and note-offs belong to the block that holds their sample as sampleOf rounds it, so
    // the windows are shifted by the same slack: a position on a block edge is never taken early.
    const double slack = kSampleSlack * pps;
    const double lo = ppq - slack;
    const double hi = end - slack;

    const bool played = wasPlaying.load (std::memory_order_relaxed);
    const bool jump = playing && played && std::abs (ppq - expectedPpq) > 2.0 * pps + 1.0e-6;
    const bool flush = jump || (! playing && played);
    const bool start = playing && ! played;
    wasPlaying.store (playing, std::memory_order_relaxed);
    expectedPpq = end;

    for (int c = 0; c < 8; ++c)
    {
        auto& ch = chans[c];
        for (int i = 0; i < ch.numOffs; ++i)
            ch.offs[i].onEvent = -1;

        if (flush)
        {
            emitAllOffs (ch, c, 0);
            ch.resumePpq = -1.0;
        }
        if (start)
            ch.startPpq = 0.0;

        // selected is stored before switchNow, so reading in the other order sees both of a pair.
        const bool now = ch.switchNow.load (std::memory_order_acquire);
        const int sel = std::clamp (ch.selected.load (std::memory_order_acquire), 0, kNumSlots - 1);
        int slot = ch.playingSlot.load (std::memory_order_relaxed);

        if (sel == slot)
        {
            if (now)
                ch.switchNow.store (false);
            if (! playing)
            {
                ch.playTick.store (-1, std::memory_order_relaxed);
                continue;
            }
        }
        else if (! playing)
        {
            emitAllOffs (ch, c, 0);
            ch.playingSlot.store (sel, std::memory_order_relaxed);
            ch.startPpq = 0.0;
            ch.switchNow.store (false);
            ch.playTick.store (-1, std::memory_order_relaxed);
            continue;
        }
        else if (now)
        {
            emitAllOffs (ch, c, 0);
            slot = sel;
            ch.playingSlot.store (sel, std::memory_order_relaxed);
            ch.startPpq = ppq;
            ch.switchNow.store (false);
        }

        const juce::SpinLock::ScopedTryLockType tl (ch.lock);
        if (! tl.isLocked())
        {
            if (ch.resumePpq < 0.0)
                ch.resumePpq = ppq;
            emitDueOffs (ch, c, hi, ppq, pps);
            continue;
        }

        double from = lo;
        if (ch.resumePpq >= 0.0)
        {
            if (ppq > ch.resumePpq && ! jump)
                from = ch.resumePpq - slack;
            ch.resumePpq = -1.0;
        }

        const Pattern* p = &ch.patterns[slot];

        if (sel != slot)
        {
            // Bars count from the playing pattern's own start, backwards too when the
            // transport was taken back before it.
            const double bar = barTicks (*p, hostNum, hostDen) / (double) kTicksPerQuarter;
            const double k = std::ceil ((from - ch.startPpq) / bar - 1.0e-9);
            const double switchAt = ch.startPpq + k * bar;
            if (switchAt < hi)
            {
                notesIn (ch, c, *p, from, switchAt, ppq, pps, hostNum, hostDen);
                emitDueOffs (ch, c, switchAt, ppq, pps);
                emitAllOffs (ch, c, sampleOf (switchAt, ppq, pps));
                slot = sel;
                ch.playingSlot.store (sel, std::memory_order_relaxed);
                ch.startPpq = switchAt;
                p = &ch.patterns[sel];
                from = switchAt;
            }
        }

        notesIn (ch, c, *p, from, hi, ppq, pps, hostNum, hostDen);
        emitDueOffs (ch, c, hi, ppq, pps);

        const Region region = playRegion (*p, hostNum, hostDen);
        const int span = region.end - region.start;
        const double tick = span > 0 ? region.start + wrap ((ppq - ch.startPpq) * kTicksPerQuarter, span) : 0.0;
        ch.playTick.store ((int) tick, std::memory_order_relaxed);
    }

    numEvents = (int) (std::remove_if (events, events + numEvents, [] (const Event& e) { return e.velocity < 0; })
                       - events);

    // Note-offs (velocity 0) before note-ons at one sample; the rest only makes the order repeatable.
    std::sort (events, events + numEvents, [] (const Event& a, const Event& b)
    {
        if (a.sample != b.sample) return a.sample < b.sample;
        if (a.velocity != b.velocity) return a.velocity < b.velocity;
        if (a.channel != b.channel) return a.channel < b.channel;
        return a.key < b.key;
    });

    for (int i = 0; i < numEvents; ++i)
    {
        const auto& ev = events[i];
        const int channel = std::clamp (ev.channel - 1, 0, 15);
        const juce::uint8 msg[3] = {
            (juce::uint8) ((ev.velocity > 0 ? 0x90 : 0x80) | channel),
            (juce::uint8) (ev.key & 127),
            (juce::uint8) (ev.velocity > 0 ? std::min (ev.velocity, 127) : 0)
        };
        out.addEvent (msg, 3, std::clamp (ev.sample, 0, lastSample));
    }
}
} // namespace korvel::seq
