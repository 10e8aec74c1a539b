#pragma once

#include "../engine/NodeDsp.h"

#include <array>
#include <vector>

namespace korvel
{
/** A note value of the sync delay: its name and its length in quarter notes. */
struct DelayNote
{
    const char* name;
    float beats;
};

/** The Sync Delay's note values, longest first. */
inline constexpr std::array<DelayNote, 14> kDelayNotes { {
    { "1 bar", 4.0f },
    { "1/2 dotted", 3.0f },
    { "1/2", 2.0f },
    { "1/4 dotted", 1.5f },
    { "1/2 triplet", 4.0f / 3.0f },
    { "1/4", 1.0f },
    { "1/8 dotted", 0.75f },
    { "1/4 triplet", 2.0f / 3.0f },
    { "1/8", 0.5f },
    { "1/16 dotted", 0.375f },
    { "1/8 triplet", 1.0f / 3.0f },
    { "1/16", 0.25f },
    { "1/16 triplet", 1.0f / 6.0f },
    { "1/32", 0.125f },
} };
} // namespace korvel

namespace korvel::graph::dsp
{
/** The Sync Delay node: a ping-pong echo over two 6.5 s lines, timed by a note value at the
    tempo or in milliseconds, each echo band-limited by a tone low-pass and a 110 Hz low-cut,
    added on top of the dry signal.
    Parameters: 0 Sync, 1 Time as note index, 2 Time in ms, 3 Feedback, 4 Tone Hz, 5 Mix. */
class Delay final : public NodeDsp
{
public:
    void prepare (double sampleRate, int maxBlock) override;
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

private:
    double sampleRate = 48000.0;
    std::vector<float> lineA, lineB;
    int lineLength = 0;
    int writeIndex = 0;
    int restCount = 0;               // samples spent resting at Mix 0
    std::array<float, 2> toneState {};
    std::array<float, 2> lowCutState {};
    float oldDelay = 0.0f;           // the delay a crossfade leaves
    float fade = 1.0f;               // crossfade position; 1: none running
    float fadeStep = 0.001f;
    float curDelay = -1.0f;          // negative: take the target at once
    float glideCoefficient = 0.001f;
    float mixSmoothed = 0.0f;
    float mixCoefficient = 0.01f;
};
} // namespace korvel::graph::dsp
