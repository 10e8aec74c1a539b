#pragma once

namespace kfl
{
/** A trapezoidal state-variable cell whose states can be soft-limited to +-3. Each tick
    leaves its low-, band- and high-pass outputs behind. */
struct Svf
{
    void set (float newG, float newK) noexcept;
    void tick (float x, bool limit) noexcept;

    float g = 0.1f, k = 1.4f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1eq = 0.0f, ic2eq = 0.0f;
    float low = 0.0f, band = 0.0f, high = 0.0f;
};

/** A second-order section. b0..a2 hold its transfer function as a normalised direct form
    (denominator 1 + a1 z^-1 + a2 z^-2); it runs as a trapezoidal SVF cell with the same
    response, whose two integrator states are z1 and z2. An SVF keeps its state bounded
    when the coefficients jump, where a direct form amplifies its stored state. */
struct Biquad
{
    /** Unity-gain all-pole low-pass with the poles of an analog resonant low-pass at w
        radians per sample and quality q. Leaves the states as they are. */
    void invariantLowpass (float w, float q) noexcept;
    /** The cookbook low- and high-pass at w radians per sample, quality q. */
    void cookbookLowpass (float w, float q) noexcept;
    void cookbookHighpass (float w, float q) noexcept;
    float run (float x) noexcept;

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    // The cell that runs the section: g, k and its derived gains, then the output mix.
    float g = 0.0f, k = 2.0f, c1 = 1.0f, c2 = 0.0f, c3 = 0.0f;
    float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;

private:
    void setCell (double newG, double newK, double newM0, double newM1, double newM2) noexcept;
    void setCookbook (float w, float q, bool highPass) noexcept;
};

/** A trapezoidal one-pole: low-pass output y, high-pass x - y. beta is a feedback weight
    used by the Scream modes. */
struct OnePole
{
    float lowpass (float x) noexcept
    {
        const float v = (x - z) * alpha;
        const float y = z + v;
        z = y + v;
        return y;
    }

    float alpha = 0.5f;
    float z = 0.0f;
    float beta = 0.0f;
};

/** The analog-model mono filter family: 20 small circuit models set by cutoff, resonance
    and drive, one sample at a time. After a change of mode call reset and then setParams
    before the next process. */
class Model
{
public:
    static constexpr int numModes = 20;

    void prepare (float newSampleRate) noexcept;
    /** Clears every state and keeps the coefficients. */
    void reset() noexcept;
    /** Cutoff in Hz, resonance and drive 0..1. Outside 0..19 only resonance and drive are
        stored. */
    void setParams (float cutoffHz, float newResonance, float newDrive) noexcept;
    float process (float x) noexcept;

    int mode = 0;

    // Read by tests and the response display.
    float driveGain() const noexcept { return drive; }
    const Svf& cell (int i) const noexcept { return svf[i]; }
    const Biquad& section (int i) const noexcept { return biquad[i]; }

private:
    float ladder (float x, float inputGain) noexcept;
    float scream (float x, bool highPass) noexcept;
    float rave (float x) noexcept;

    float sampleRate = 48000.0f;
    float resonance = 0.0f;
    float drive = 1.0f;
    float gain = 1.0f;
    float ladderK = 0.0f;
    float screamK = 0.01f;
    float screamA0 = 1.0f;
    float last = 0.0f;
    Svf svf[3];
    Biquad biquad[2];
    OnePole poles[5];
};
} // namespace kfl
