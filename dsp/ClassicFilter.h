#pragma once

#include <vector>

namespace flt
{
/** A trapezoidal state-variable cell with an output mix m0 * x + m1 * band + m2 * low. */
struct Svf
{
    /** Sets g and k, derives a1..a3 and stores the output mix. */
    void set (float newG, float newK, float newM0, float newM1, float newM2) noexcept;
    float tick (float x) noexcept;

    float g = 0.1f, k = 1.4f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float m0 = 0.0f, m1 = 0.0f, m2 = 1.0f;
    float ic1eq = 0.0f, ic2eq = 0.0f;
};

/** The classic mono filter family: 17 kinds of SVF cells, a ladder, combs, a phaser and a
    gliding resonator, one sample at a time. After a change of kind call reset and then
    setParams before the next process. */
class Filter
{
public:
    static constexpr int numKinds = 17;

    /** Sizes the comb buffer for the rate (the only allocation), then resets. */
    void prepare (float newSampleRate);
    /** Clears every state and keeps the coefficients. */
    void reset() noexcept;
    /** Coefficients of the current kind from a cutoff in Hz and a resonance 0..1. */
    void setParams (float cutoffHz, float resonance) noexcept;
    float process (float x) noexcept;

    int kind = 0;

    // Read by tests and the response display.
    int combLength() const noexcept { return combMask + 1; }
    float combDelaySamples() const noexcept { return combDelay; }
    const float* acidCoefficients() const noexcept { return acidCoef; }

private:
    float processLadder (float x) noexcept;
    float processComb (float x) noexcept;
    float processPhaser (float x) noexcept;
    float processDirty (float x) noexcept;
    float processAcid (float x) noexcept;
    void setAcid (float fc, float r) noexcept;

    float sampleRate = 48000.0f;
    Svf cells[4];
    float ladder[4] {};
    float ladderG = 0.1f;
    float ladderK = 0.0f;
    std::vector<float> comb;
    int combMask = 0;
    int combWrite = 0;
    float combDelay = 100.0f;
    float combFeedback = 0.0f;
    float combDamp = 0.0f;
    float combLow = 0.0f;
    float phaserFeedback = 0.0f;
    float phaserLast = 0.0f;
    float acidCoef[4] {};  // c0, c1, c2, c3
    float acidStep[4] {};
    float acidIn = 0.0f;
    float acidY1 = 0.0f, acidY2 = 0.0f;
    float acidDc = 0.0f;
    float acidDcCoef = 0.98f;
    int acidGlide = 0;
    bool acidReady = false;
};
} // namespace flt
