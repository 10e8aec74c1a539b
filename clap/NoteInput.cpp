/*
 * Turns a block of host events into raw MIDI messages in a JUCE buffer. appendNoteEvents walks the
 * host's list in order, skips events outside the core space, clamps each time into the block and
 * picks a handler by type. Notes are rebuilt as three bytes, while MIDI and sysex bytes are copied
 * through after a check. An event that fails a check is dropped without a report, and the rest
 * still go through.
 */
#include "NoteInput.h"

#include <cmath>

namespace korvel::clap
{
namespace
{
/** The event as its full type, or nullptr when the host's event is too short for it. */
template <typename Event>
const Event* as (const clap_event_header_t* header)
{
    return header->size >= sizeof (Event) ? reinterpret_cast<const Event*> (header) : nullptr;
}

juce::uint8 toMidiVelocity (double velocity, int lowest)
{
    // A NaN or infinite velocity counts as 0 before rounding. For a note-on with lowest 1, 0.5
    // gives 63.5 and so 64, while 0.001 rounds to 0 and is raised to 1.
    const auto v = std::isfinite (velocity) ? std::lround (velocity * 127.0) : 0L;
    return (juce::uint8) juce::jlimit ((long) lowest, 127L, v);
}

void addNoteOn (const clap_event_note_t& note, int time, juce::MidiBuffer& midi)
{
    // Wildcards (-1) are refused here: a note-on has to name one key and one channel.
    if (note.key < 0 || note.key > 127 || note.channel < 0 || note.channel > 15)
        return;
    const juce::uint8 bytes[] { (juce::uint8) (0x90 | note.channel), (juce::uint8) note.key, toMidiVelocity (note.velocity, 1) };
    midi.addEvent (bytes, 3, time);
}

void addNoteOff (const clap_event_note_t& note, int time, juce::MidiBuffer& midi)
{
    if (note.key > 127 || note.channel > 15)
        return;
    // Channel -1 covers all 16 channels. Key 60 on channel -1 gives sixteen note-offs; key -1 on
    // channel 2 gives the single message b2 7b 00.
    const int firstChannel = note.channel < 0 ? 0 : note.channel;
    const int lastChannel = note.channel < 0 ? 15 : note.channel;

    for (int channel = firstChannel; channel <= lastChannel; ++channel)
    {
        // A wildcard key ends every note of the channel: All Notes Off.
        const juce::uint8 bytes[] = { note.key < 0 ? (juce::uint8) (0xb0 | channel) : (juce::uint8) (0x80 | channel),
                                      note.key < 0 ? (juce::uint8) 123 : (juce::uint8) note.key,
                                      note.key < 0 ? (juce::uint8) 0 : toMidiVelocity (note.velocity, 0) };
        midi.addEvent (bytes, 3, time);
    }
}
} // namespace

void appendNoteEvents (const clap_input_events_t* events, uint32_t frames, juce::MidiBuffer& midi)
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const auto count = events->size (events);
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = events->get (events, i);
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;

        // A late time lands on the last sample: with 64 frames, 70 becomes 63. With no frames it
        // becomes 0, which also keeps frames - 1 from wrapping.
        const int time = (int) juce::jmin (header->time, frames > 0 ? frames - 1 : 0u);

        switch (header->type)
        {
            case CLAP_EVENT_NOTE_ON:
                if (const auto* note = as<clap_event_note_t> (header))
                    addNoteOn (*note, time, midi);
                break;
            case CLAP_EVENT_NOTE_OFF:
            case CLAP_EVENT_NOTE_CHOKE:
                if (const auto* note = as<clap_event_note_t> (header))
                    addNoteOff (*note, time, midi);
                break;
            case CLAP_EVENT_MIDI:
                // Running status and stray sysex bytes have no place in a 3-byte event.
                if (const auto* m = as<clap_event_midi_t> (header); m != nullptr && m->data[0] >= 0x80 && m->data[0] != 0xf0 && m->data[0] != 0xf7)
                    midi.addEvent (m->data, 3, time);
                break;
            case CLAP_EVENT_MIDI_SYSEX:
                // The upper limit matches the two-byte size a MidiBuffer stores; a lone 0xf0 is
                // dropped.
                if (const auto* m = as<clap_event_midi_sysex_t> (header);
                    m != nullptr && m->buffer != nullptr && m->size > 1 && m->size <= 0xffff && m->buffer[0] == 0xf0)
                    midi.addEvent (m->buffer, (int) m->size, time);
                break;
            default:
                break;
        }
    }
}
} // namespace korvel::clap
