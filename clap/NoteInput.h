#pragma once

#include "Abi.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvel::clap
{
/** Bytes to reserve in a MidiBuffer for this many events: JUCE stores a 4-byte
    time and a 2-byte size before each 3-byte message. */
constexpr size_t midiBytesFor (size_t events) { return events * 9; }

/** Appends the block's CLAP notes and MIDI events to midi at their sample offsets.
    Note velocities 0..1 become 1..127 (a note-on never turns into a note-off);
    wildcard note-offs end every matching key. Allocates nothing while midi's
    reserved space lasts. */
void appendNoteEvents (const clap_input_events_t* events, uint32_t frames, juce::MidiBuffer& midi);
} // namespace korvel::clap
