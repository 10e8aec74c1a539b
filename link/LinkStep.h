#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvel
{
class Engine;
struct ParamInfo;
}

namespace korvel::link
{
/** The audio thread's link step for one incoming message of at most 8 bytes: notes the last
    event, serves MIDI learn and matches the link table. True when the message is consumed. */
bool applyMessage (Engine& engine, const juce::MidiMessage& message);

/** Where a control stands: its discrete positions (0 for a smooth one) and its present
    normalised value. */
struct Position
{
    int steps = 0;
    float current = 0.0f;
};

/** The position of a master or channel parameter row holding value. */
Position rowPosition (const ParamInfo& row, float value);
/** The position of a hosted plug-in parameter: 2 for a boolean, its step count when it is
    discrete with 2..128 steps, else smooth. */
Position pluginPosition (const juce::AudioProcessorParameter& parameter);
/** The normalised value an event code asks of a control at position: a knob value shared
    out evenly over the positions, a flip, a press (1) or a release (0). */
float normFromCode (int code, const Position& position);
} // namespace korvel::link
