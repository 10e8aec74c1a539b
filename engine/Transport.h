#pragma once

namespace korvel
{
/** The transport of one segment, as the render and every built-in effect see it. */
struct Transport
{
    double sampleRate = 48000.0;
    double bpm = 120.0;
    double ppq = 0.0;         // position of the segment's first sample, in quarter notes
    double barStartPpq = 0.0; // quarter-note position of the current bar's start
    bool playing = false;
    int numerator = 4;
    int denominator = 4;
};
} // namespace korvel
