#pragma once

#include "../engine/NodeDsp.h"

namespace korvel::graph::dsp
{
/** The Trance Gate node: a 16-step on/off pattern at a tempo division, with attack and
    release glides and a smoothed depth. Follows the song position while the transport
    plays and runs on its own phase while it is stopped.
    Parameters: 0 Depth, 1 Rate (division index), 2 Attack ms, 3 Release ms, 4 Steps mask. */
class Gate final : public NodeDsp
{
public:
    void prepare (double sampleRate, int maxBlock) override;
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

    /** The step the phase lies in after the last block, 0..15. Audio thread only. */
    int currentStep() const noexcept { return step; }

private:
    double sampleRate = 48000.0;
    double phase = 0.0;          // in steps, one step = one division
    float level = 1.0f;          // smoothed open level, 0 closed .. 1 open
    float depthSmoothed = 0.0f;
    int step = 0;
};
} // namespace korvel::graph::dsp
