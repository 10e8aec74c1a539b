#pragma once

namespace korvel
{
/** One row of the channel or master parameter table. */
struct ParamInfo
{
    const char* id;      // attribute name in set files
    const char* name;    // display name
    const char* group;
    float min, max;
    float defaultValue;
    const char* unit;
    float skew;          // exponent of the normalised-value law
    int kind;            // 0 continuous, 1 integer, 2 toggle
};

constexpr int kNumChanParams = 8;
constexpr int kNumMasterParams = 9;

/** Row i of the channel parameters; row 0 for an index outside the table. */
const ParamInfo& chanParamInfo (int i);
/** Row i of the master parameters; row 0 for an index outside the table. */
const ParamInfo& masterParamInfo (int i);

/** Plain value of a control at normalised position n (0..1). */
float plainFromNorm (const ParamInfo& row, float n);
/** Normalised position (0..1) that shows plain value v. */
float normFromPlain (const ParamInfo& row, float v);

// Channel parameter indices.
namespace chan
{
    enum { transpose, octave, volume, pan, mute, solo, on, drums };
}

// Master parameter indices.
namespace mst
{
    enum { volume, pan, mute, tempo, followDaw, lowVelocity, rootKey, chordLow, midiChord };
}
} // namespace korvel
