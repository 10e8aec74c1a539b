#pragma once

#include "../engine/NodeDsp.h"
#include "ReverbEngine.h"

#include <array>

namespace korvel
{
/** The display name of a reverb voicing 0..8, "" for any other. */
const char* reverbVoicingName (int voicing) noexcept;
} // namespace korvel

namespace korvel::graph::dsp
{
/** The Reverb node: the reverb engine in nine voicings, crossfaded with the dry signal by Mix
    and resting at no cost once Mix has settled at 0.
    Parameters: 0 Voicing, 1 Size, 2 Decay, 3 Damp, 4 Pre-delay ms, 5 Mix. */
class Reverb final : public NodeDsp
{
public:
    Reverb();

    void prepare (double sampleRate, int maxBlock) override;
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

    const TesselSpace::Reverb& reverbEngine() const noexcept { return engine; }
    float mixValue() const noexcept { return mixNow; }
    bool isResting() const noexcept { return cleared; }

private:
    TesselSpace::Reverb engine;
    std::array<float, 5> lastParams { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    float mixNow = 0.0f;
    bool cleared = true;
    bool firstSettings = true; // the next settings apply at once, without glide or fade
};
} // namespace korvel::graph::dsp
