#pragma once

#include "../engine/NodeDsp.h"

#include <array>

namespace korvel::graph
{
/** "Tape", "Tube", "Fuzz", "Clip" for modes 0..3; "" outside. */
const char* satModeName (int mode);
} // namespace korvel::graph

namespace korvel::graph::dsp
{
/** The Saturator node: one of four waveshapers with first-order antiderivative
    anti-aliasing, level compensation, a tone tilt around a 3 kHz low-pass, dry/wet mix and
    output gain. Parameters: 0 Mode, 1 Drive, 2 Tone, 3 Mix, 4 Output dB. */
class Saturator final : public NodeDsp
{
public:
    void prepare (double sampleRate, int maxBlock) override;
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

private:
    float sampleRate = 48000.0f;
    // The antiderivative quotient cancels badly in float at high drive, so the shaper's
    // input and integral history are kept in double.
    std::array<double, 2> lastInput {};
    std::array<double, 2> lastIntegral {};
    std::array<float, 2> toneState {};
    float preGain = -1.0f; // negative: take the target at once
    float postGain = 1.0f;
};
} // namespace korvel::graph::dsp
