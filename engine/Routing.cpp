/*
 * Feeds block MIDI and auditioned keys into the per-channel buffers in chanMidi. Auditions are
 * packed into 32-bit entries that pass through a lock-free ring from queueAudition to
 * routeAudition. Both routes end in hostedMidi, which applies velocity response, transpose, octave
 * and chord shift to note-ons. It records the key it sent, so the note-off releases that same key
 * even if the settings changed while the note was held.
 */
#include "Engine.h"

#include <cmath>

namespace korvel
{
namespace
{
int nearest (float x) { return (int) std::lround (x); }

/** The low-velocity response: a curve that lifts soft notes, off below 0.1. */
int velocityFor (int v, float response)
{
    if (response < 0.1f)
        return juce::jmin (v, 127);
    // The exponent falls from 1 towards 0.4 at full response, where velocity 32 becomes 127 * (32
    // / 127)^0.4, about 73.
    const double e = std::pow (2.5, -juce::jmin (response, 100.0f) / 100.0);
    // The floor of 1 matters because a note-on with velocity 0 means note-off in MIDI.
    return juce::jlimit (1, 127, (int) std::lround (127.0 * std::pow (v / 127.0, e)));
}
} // namespace

// Velocity takes the low byte, key the next, channel the third: channel 2, key 60, velocity 100
// pack to 0x00023C64.
std::uint32_t Engine::auditionEntry (int channel, int key, int velocity)
{
    return (std::uint32_t) (velocity & 127) | (std::uint32_t) (key & 127) << 8 | (std::uint32_t) (channel & 255) << 16;
}

// Relies on a single producer, as the write index is loaded and stored without a compare. One slot
// stays empty so that equal indices mean an empty ring; when full, the entry is refused.
bool Engine::queueAudition (std::uint32_t entry)
{
    const int write = auditionWrite.load (std::memory_order_relaxed);
    const int next = (write + 1) % kAuditionSize;
    if (next == auditionRead.load (std::memory_order_acquire))
        return false;
    auditionRing[write].store (entry, std::memory_order_relaxed);
    auditionWrite.store (next, std::memory_order_release); // the entry is visible before the index
    return true;
}

void Engine::routeAudition()
{
    int read = auditionRead.load (std::memory_order_relaxed);
    while (read != auditionWrite.load (std::memory_order_acquire))
    {
        const std::uint32_t entry = auditionRing[read].load (std::memory_order_relaxed);
        read = (read + 1) % kAuditionSize;
        // Released only after the entry has been copied out, since the producer may then reuse the
        // slot.
        auditionRead.store (read, std::memory_order_release);

        const int c = (int) (entry >> 16) & 255;
        if (c >= kNumChannels)
            continue;
        const int key = (int) (entry >> 8) & 127;
        const int velocity = (int) entry & 127;
        hostedMidi (c, velocity == 0 ? juce::MidiMessage::noteOff (1, key, (juce::uint8) 0)
                                     : juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity),
                    0, false);
    }
}

void Engine::routeBlockMidi (const juce::MidiBuffer& block, int start, int numSamples, bool sequenced)
{
    const int end = start + numSamples;
    for (auto it = block.findNextSamplePosition (start); it != block.cend(); ++it)
    {
        const auto meta = *it;
        // The range is half-open, so an event exactly at its end belongs to the next one.
        if (meta.samplePosition >= end)
            break;
        const int status = meta.data[0];
        if (status < 0x80 || status >= 0xF0 || (status & 15) >= kNumChannels)
            continue; // MIDI channels 9 to 16 and system messages reach no channel
        // A channel message is built only now that the status says it is short; a truncated one is dropped.
        const int length = juce::MidiMessage::getMessageLengthFromFirstByte ((juce::uint8) status);
        if (meta.numBytes < length)
            continue;
        hostedMidi (status & 15, juce::MidiMessage (meta.data, length), meta.samplePosition - start, sequenced);
    }
}

void Engine::hostedMidi (int c, const juce::MidiMessage& message, int position, bool sequenced)
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    const int status = data[0] & 0xF0;
    auto& out = chanMidi[c];
    auto* map = sequenced ? seqNoteMap[c] : liveNoteMap[c];
    auto& params = channels[c].params;

    if (status == 0x80 || status == 0x90)
    {
        if (size < 3)
            return;
        const int key = data[1] & 127; // a host may send a data byte with the top bit set
        const int velocity = data[2];
        if (status == 0x80 || velocity == 0)
        {
            // Live and sequenced notes have separate maps, so neither releases the other's entry.
            // With no stored key, the note-off goes out on the incoming key unchanged.
            const int sent = map[key];
            map[key] = -1;
            out.addEvent (juce::MidiMessage::noteOff (1, sent >= 0 ? sent : key, (juce::uint8) juce::jmin (velocity, 127)), position);
            return;
        }

        channels[c].noteOns.fetch_add (1, std::memory_order_relaxed);
        graphs[c].noteArrived.store (true, std::memory_order_relaxed);

        const int v = velocityFor (velocity, master[mst::lowVelocity].load (std::memory_order_relaxed));

        const float octave = juce::jlimit (-3.0f, 3.0f, params[chan::octave].load (std::memory_order_relaxed));
        // Left unclamped, because the chord shift below works from the true pitch.
        int q = key + nearest (params[chan::transpose].load (std::memory_order_relaxed)) + 12 * nearest (octave);
        int sent = juce::jlimit (0, 127, q);

        const int pitchClass = chordPitchClass.load (std::memory_order_relaxed);
        if (sequenced && pitchClass >= 0 && params[chan::drums].load (std::memory_order_relaxed) < 0.5f)
        {
            const int low = juce::jlimit (0, 103, nearest (master[mst::chordLow].load (std::memory_order_relaxed)));
            const int root = juce::jlimit (0, 11, nearest (master[mst::rootKey].load (std::memory_order_relaxed)));
            const int d = ((pitchClass - root) % 12 + 12) % 12; // % is negative below root
            // With root 0 and chord 7, d is 7 and the shift is -5 rather than +7.
            const int shift = d <= 6 ? d : d - 12;               // the smaller move, up on a tritone
            if (shift != 0 && q >= low)
            {
                q += shift;
                // A note pushed under the lowest chord key goes up an octave: with low 36, key 38
                // shifted by -5 is 33, then 45.
                if (q < low)
                    q += 12;
                else if (q > 127)
                    q -= 12;
                sent = juce::jmin (q, 127);
            }
        }

        map[key] = (std::int8_t) sent;
        out.addEvent (juce::MidiMessage::noteOn (1, sent, (juce::uint8) v), position);
        return;
    }

    if (status >= 0xA0 && status <= 0xE0)
    {
        const int length = juce::MidiMessage::getMessageLengthFromFirstByte ((juce::uint8) status);
        if (size < length)
            return;
        // Program change and channel pressure have two bytes, so the third is not read for them.
        // The status has lost its channel bits, which puts the message on channel 1 like the
        // notes.
        juce::uint8 bytes[3] { (juce::uint8) status, data[1], length > 2 ? data[2] : (juce::uint8) 0 };
        out.addEvent (bytes, length, position);
    }
}
} // namespace korvel
