#pragma once

#include <array>
#include <cstdint>

namespace TesselGreyhole
{
/** Receives descriptive key/value pairs. */
class Meta
{
public:
    virtual ~Meta() = default;
    virtual void declare (const char* key, const char* value) { (void) key; (void) value; }
};

/** A control-building visitor; every operation does nothing here. A zone is the float a control lives in. */
class UI
{
public:
    virtual ~UI() = default;
    virtual void openTabBox (const char*) {}
    virtual void openHorizontalBox (const char*) {}
    virtual void openVerticalBox (const char*) {}
    virtual void closeBox() {}
    virtual void addButton (const char*, float*) {}
    virtual void addCheckButton (const char*, float*) {}
    virtual void addVerticalSlider (const char*, float*, float, float, float, float) {}
    virtual void addHorizontalSlider (const char*, float*, float, float, float, float) {}
    virtual void addNumEntry (const char*, float*, float, float, float, float) {}
    virtual void addHorizontalBargraph (const char*, float*, float, float) {}
    virtual void addVerticalBargraph (const char*, float*, float, float) {}
    virtual void declare (float*, const char*, const char*) {}
};

/** The abstract two-in, two-out processor. */
class Dsp
{
public:
    virtual ~Dsp() = default;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface (UI* ui) = 0;
    virtual int getSampleRate() = 0;
    virtual void init (int sampleRate) = 0;
    virtual void instanceInit (int sampleRate) = 0;
    virtual void instanceConstants (int sampleRate) = 0;
    virtual void instanceResetUserInterface() = 0;
    virtual void instanceClear() = 0;
    virtual Dsp* clone() = 0;
    virtual void metadata (Meta* meta) = 0;
    virtual void compute (int count, float** inputs, float** outputs) = 0;
};

/** Records the zones of the seven Greyhole sliders by their labels. */
class Controls : public UI
{
public:
    void addHorizontalSlider (const char* label, float* zone, float init, float min, float max, float step) override;

    /** All seven zones have been recorded. */
    bool complete() const noexcept;

    float* delay = nullptr;
    float* damp = nullptr;
    float* size = nullptr;
    float* diffusion = nullptr;
    float* feedback = nullptr;
    float* modDepth = nullptr;
    float* modRate = nullptr;
};

/** The first 2048 primes, 2 to 17863. */
extern const std::array<int32_t, 2048> iGreyholeSIG0Wave0;

/** A diffuse stereo reverb: a long crossfaded delay and two modulated short delays in a loop
    with three stages of nested, cross-coupled all-pass lattices on prime lengths and a damping
    low-pass. About 2.6 MB; make it on the heap. */
class Greyhole final : public Dsp
{
public:
    /** The diffusers' length table. Constant data, so no instance ever writes it. */
    static const std::array<int32_t, 2048>& itbl0GreyholeSIG0;

    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    void buildUserInterface (UI* ui) override;
    int getSampleRate() override { return sampleRate; }
    void init (int rate) override;
    void instanceInit (int rate) override;
    void instanceConstants (int rate) override;
    void instanceResetUserInterface() override;
    void instanceClear() override;
    Dsp* clone() override;
    void metadata (Meta* meta) override;
    void compute (int count, float** inputs, float** outputs) override;

    /** Reads the seven controls and derives the diffuser length targets and the long delay. */
    void updateControls() noexcept;
    /** One sample with the controls of the last updateControls. */
    void tickSample (float inL, float inR, float& outL, float& outR) noexcept;

    float fsValue() const noexcept { return fs; }
    int longDelay() const noexcept { return delaySamples; }

private:
    static constexpr int kFeedbackLength = 1024;
    static constexpr int kLongLength = 131072;
    static constexpr int kDiffuserLength = 16384;
    static constexpr int kDiffuserLines = 24; // 3 stages x 4 levels x (right, left)

    float lagrangeRead (const float* line, float position) const noexcept;

    int sampleRate = 0;
    float fs = 48000.0f, piOverFs = 0.0f, fsOver176400 = 0.0f;

    // The zones.
    float delay = 0.2f, damp = 0.0f, size = 1.0f, diffusion = 50.0f, feedback = 90.0f, modDepth = 10.0f, modRate = 2.0f;

    // Control-rate values.
    float cDamp = 0.0f, cDiffusion = 0.0f, cFeedback = 0.0f, cModDepth = 0.0f, cModRate = 0.0f;
    std::array<float, kDiffuserLines> lengthTarget {};
    int delaySamples = 0;

    // The previous sample's control values, for the means.
    float prevDamp = 0.0f, prevDiffusion = 0.0f, prevFeedback = 0.0f, prevModDepth = 0.0f, prevModRate = 0.0f;

    // sin and cos are taken again only when their averaged angle moves.
    float lastOmega = 0.0f, cosOmega = 1.0f, sinOmega = 0.0f;
    float lastTheta = 0.0f, cosTheta = 1.0f, sinTheta = 0.0f;

    uint32_t counter = 0;
    bool firstSample = true;
    float oscX = 0.0f, oscY = 0.0f;
    int readDelay = 0, nextDelay = 0, fadeCount = 0;
    bool fading = false;
    float dampL = 0.0f, dampR = 0.0f;
    std::array<float, kDiffuserLines> length {}, interp {};

    float feedbackL[kFeedbackLength] {}, feedbackR[kFeedbackLength] {};
    float longL[kLongLength] {}, longR[kLongLength] {};
    float diffusers[kDiffuserLines][kDiffuserLength] {};
};
} // namespace TesselGreyhole
