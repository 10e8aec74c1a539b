#pragma once

#include "../engine/NodeDsp.h"
#include "MasterSpecs.h"

#include <array>
#include <atomic>
#include <vector>

namespace korvel::graph::dsp
{
/** The Dyn EQ node: four bells in series on each channel, each resting at its Gain and
    pulled toward its Duck floor while the key (the SC input) is loud in its band, then a
    broadband level stage that prepare keeps off. The node parameters (four points of On,
    Freq, Q, Gain, Duck, Threshold, Ratio, Attack, Release) go into rows 9..44 of its own
    master settings set. */
class DynEq final : public NodeDsp
{
public:
    static constexpr int kNumBells = 4;
    static constexpr int kNumStages = kNumBells + 1; // the bells, then the level stage
    static constexpr int kNumParams = 36;

    DynEq();

    void prepare (double sampleRate, int maxBlock) override;
    /** Returns every gain to 1 and clears envelopes, filters and meters; the settings stay. */
    void reset() override;
    /** The key is the mono mean of keyLeft and keyRight; a null pointer reads silence. */
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

    /** Per stage, written once per chunk for the dynamic-EQ panel: the present gain in dB
        (-100 at or below 0.00001) and the key envelope's peak over the chunk in dB (floor -100). */
    std::array<std::atomic<float>, kNumStages> gainDb;
    std::array<std::atomic<float>, kNumStages> keyDb;

    Halvard::MasterSettings settings;

private:
    struct Stage
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        std::array<double, 2> stateL {}, stateR {}, stateKey {};
        float envelope = 0.0f;
        float attackCoefficient = 1.0f, releaseCoefficient = 1.0f;
        float gain = 1.0f, gainStep = 0.0f;
        float restGain = 1.0f, floorGain = 1.0f;
        float threshold = 0.0f;
        float slope = 0.0f;
        bool on = true, lastOn = false;
        int rampSamples = 0;
        float peak = 0.0f;
    };

    void clearStages();
    void recompute();
    void stepGains();

    double sampleRate = 48000.0;
    int seenVersion = -1;
    bool firstUpdate = true;
    std::array<Stage, kNumStages> stages;
    int countdown = 0;
    std::vector<float> keyBuffer;
    std::array<float, kNumParams> lastParams {};
};
} // namespace korvel::graph::dsp
