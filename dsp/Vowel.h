#pragma once

#include "VowelFilter.h"
#include "../engine/NodeDsp.h"

#include <array>

namespace korvel::graph::dsp
{
/** The Vowel node: three formant band-passes stepping through eight columns of vowels in
    time with the tempo (loop, ping-pong or once after each note-on), soft-clipped and mixed
    with the dry signal.
    Parameters: 0 Vowel (wet mix), 1 Resonance, 2 Rate (division index), 3 Mode,
    4..11 Column 1..8 (vowel index). */
class Vowel final : public NodeDsp
{
public:
    void prepare (double sampleRate, int maxBlock) override;
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;
    void noteOn() override;

    /** The column position last shown, 0 up to 8. Audio thread only. */
    float currentPosition() const noexcept { return position; }

private:
    struct Place
    {
        double p = 0.0;       // column position, the display's value
        int column = 0;
        int next = 0;
        float fraction = 0.0f;
    };

    static Place locate (int mode, double raw, double once);
    void updateCoefficients (const Place& place, const int* columns, float resonance);

    // What the coefficients were last made from: the same again gives the same coefficients,
    // so the update is skipped (while a column holds, most of the time). Vowel -1 is none yet.
    struct CoefficientInputs
    {
        int vowelA = -1, vowelB = -1;
        float blend = 0.0f, r = 0.0f;
        bool operator== (const CoefficientInputs&) const = default;
    };

    double sampleRate = 48000.0;
    CoefficientInputs madeFrom;
    std::array<fx::VowelFilter::Cell, 12> cells {}; // per formant: L first, R first, L second, R second
    std::array<float, 3> formantGain {};
    double phase = 0.0;        // free-running position in divisions
    double oncePosition = 0.0; // divisions since the last note-on
    double beats = 1.0;
    float mixSmoothed = 0.0f;
    float mixCoefficient = 0.01f;
    int countdown = 0;
    float position = 0.0f;
};
} // namespace korvel::graph::dsp
