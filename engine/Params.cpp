/*
 * Holds the channel and master control tables and converts between a control's 0..1 position and
 * its plain value. The lookups hand out a table row by index, and both conversions read range and
 * skew from the row passed in, so they keep no state of their own.
 */
#include "Params.h"

#include <algorithm>
#include <cmath>

namespace korvel
{
namespace
{
    // Rows stand in the order of the chan enum in Params.h; a row moved without its enum entry
    // makes indices reach the wrong control.
    constexpr ParamInfo kChanParams[kNumChanParams] = {
        { "transpose", "Transpose", "PITCH", -24.0f, 24.0f, 0.0f, "st", 1.0f, 1 },
        { "octave", "Octave", "PITCH", -3.0f, 3.0f, 0.0f, "oct", 1.0f, 1 },
        { "volume", "Volume", "MIXER", -60.0f, 6.0f, 0.0f, "dB", 2.0f, 0 },
        { "pan", "Pan", "MIXER", -1.0f, 1.0f, 0.0f, "", 1.0f, 0 },
        { "mute", "Mute", "MIXER", 0.0f, 1.0f, 0.0f, "", 1.0f, 2 },
        { "solo", "Solo", "MIXER", 0.0f, 1.0f, 0.0f, "", 1.0f, 2 },
        { "on", "On", "MIXER", 0.0f, 1.0f, 1.0f, "", 1.0f, 2 },
        { "drums", "Drums", "PITCH", 0.0f, 1.0f, 0.0f, "", 1.0f, 2 },
    };

    constexpr ParamInfo kMasterParams[kNumMasterParams] = {
        { "volume", "Master", "MASTER", -60.0f, 6.0f, 0.0f, "dB", 2.0f, 0 },
        { "pan", "Balance", "MASTER", -1.0f, 1.0f, 0.0f, "", 1.0f, 0 },
        { "mute", "Mute", "MASTER", 0.0f, 1.0f, 0.0f, "", 1.0f, 2 },
        { "tempo", "Tempo", "TRANSPORT", 40.0f, 240.0f, 120.0f, "BPM", 1.0f, 0 },
        { "follow_daw", "Follow DAW", "TRANSPORT", 0.0f, 1.0f, 0.0f, "", 1.0f, 2 },
        { "low_velocity", "Low Velocity Response", "VELOCITY", 0.0f, 100.0f, 0.0f, "%", 1.0f, 1 },
        { "root_key", "Root Key", "CHORD", 0.0f, 11.0f, 0.0f, "", 1.0f, 1 },
        { "chord_low", "Chord Min Key", "CHORD", 0.0f, 103.0f, 36.0f, "", 1.0f, 1 },
        { "midi_chord", "MIDI In Chord Mode", "CHORD", 0.0f, 1.0f, 0.0f, "", 1.0f, 2 },
    };
} // namespace

const ParamInfo& chanParamInfo (int i)
{
    return kChanParams[(i >= 0 && i < kNumChanParams) ? i : 0];
}

const ParamInfo& masterParamInfo (int i)
{
    return kMasterParams[(i >= 0 && i < kNumMasterParams) ? i : 0];
}

// Raises the position to 1 / skew before scaling it. Volume (skew 2) at 0.5 gives x = 0.707 and
// -60 + 66 * 0.707, about -13.3 dB.
float plainFromNorm (const ParamInfo& row, float n)
{
    float x = std::clamp (n, 0.0f, 1.0f);
    if (row.skew != 1.0f)
        x = std::pow (x, 1.0f / row.skew);
    const float v = row.min + (row.max - row.min) * x;
    if (row.kind == 1)
        return (float) std::lround (v);
    if (row.kind == 2)
        return n >= 0.5f ? 1.0f : 0.0f; // toggles look at the unclamped position
    return v;
}

// Inverse of the curve above: -13.3 dB gives x = 0.707, squared back to 0.5. Integer rows are not
// rounded here.
float normFromPlain (const ParamInfo& row, float v)
{
    // An empty range would divide by zero below.
    if (row.max <= row.min)
        return 0.0f;
    const float x = std::clamp ((v - row.min) / (row.max - row.min), 0.0f, 1.0f);
    return std::clamp (std::pow (x, row.skew), 0.0f, 1.0f);
}
} // namespace korvel
