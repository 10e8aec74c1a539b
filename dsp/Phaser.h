#pragma once

#include "../engine/NodeDsp.h"

#include <array>

namespace korvel::graph::dsp
{
/** The Phaser node: four first-order all-pass stages per channel sharing one corner, which a
    sine LFO sweeps from 200 Hz up to 200 * 10^Depth Hz; feedback from the chain's output and
    an equal-power dry/wet mix. Parameters, taken at once each block: 0 Rate Hz, 1 Depth,
    2 Feedback, 3 Mix. */
class Phaser final : public NodeDsp
{
public:
    void prepare (double sampleRate, int maxBlock) override;
    /** Clears the stages; the LFO keeps its phase. */
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

private:
    struct AllPass
    {
        float lastIn = 0.0f;
        float lastOut = 0.0f;
    };

    double sampleRate = 48000.0;
    float lfoAngle = 0.0f;
    float lfoStep = 0.0f;
    std::array<std::array<AllPass, 4>, 2> stages {};
    std::array<float, 2> lastOut {}; // fourth stage's last output per channel, the feedback source
};
} // namespace korvel::graph::dsp
