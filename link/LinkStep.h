#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvel
{
class Engine;
}

namespace korvel::link
{
/** The audio thread's link step for one incoming message of at most 8 bytes: notes the last
    event, serves MIDI learn and matches the link table. True when the message is consumed. */
bool applyMessage (Engine& engine, const juce::MidiMessage& message);
} // namespace korvel::link
