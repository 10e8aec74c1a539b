#pragma once

#include "../engine/NodeDsp.h"

namespace korvel::graph::dsp
{
/** The Wah node: a trapezoidal state-variable band-pass whose centre an envelope follower
    (5 ms attack, 120 ms release) and a sine LFO push up from Frequency, with an equal-power
    dry/wet mix. Parameters, taken at once each block: 0 Sensitivity, 1 Rate Hz, 2 LFO Depth,
    3 Frequency Hz, 4 Q, 5 Mix. */
class Wah final : public NodeDsp
{
public:
    void prepare (double sampleRate, int maxBlock) override;
    /** Clears the filters and the follower and restarts the LFO at phase 0. */
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

private:
    float s2L = 0.0f, s1L = 0.0f, s2R = 0.0f, s1R = 0.0f;
    float envelope = 0.0f;
    double lfoPhase = 0.0; // in cycles
    double sampleRate = 48000.0;
};
} // namespace korvel::graph::dsp
