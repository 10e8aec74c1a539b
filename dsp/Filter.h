#pragma once

#include "../engine/NodeDsp.h"
#include "ClassicFilter.h"
#include "ModelFilter.h"

#include <bitset>
#include <vector>

namespace korvel::graph::dsp
{
/** The Filter node: one of 38 filter types (0 OFF, 1..17 classic, 18..37 analog models) with
    a cutoff gliding in log frequency, a note-triggered ADSR that moves it by up to +-8
    octaves, and a drive stage. The display value is the envelope's offset in octaves.
    Parameters: 0 Type, 1 Cutoff Hz, 2 Resonance, 3 Env octaves, 4 Attack ms, 5 Decay ms,
    6 Sustain, 7 Release ms, 8 Drive. */
class Filter final : public NodeDsp
{
public:
    void prepare (double sampleRate, int maxBlock) override;
    void reset() override;
    void process (float* left, float* right, int numSamples,
                  const float* keyLeft, const float* keyRight,
                  const Transport& transport, const float* params) override;

    /** The type the units are set up for; 0 while OFF. Audio thread only. */
    int type() const noexcept { return currentType; }
    /** The smoothed cutoff in Hz before the envelope; negative until the next update. */
    float smoothedCutoff() const noexcept { return cutoffSmoothed; }

private:
    struct Unit
    {
        flt::Filter filter;
        kfl::Model model;
        bool useModel = false;
    };

    void runEnvelope (int numSamples, const float* params) noexcept;
    void takeEvent (const juce::uint8* data, int numBytes) noexcept;
    void switchType (int newType) noexcept;

    double sampleRate = 48000.0;
    Unit units[2];
    int currentType = 0;
    int countdown = 0;
    float cutoffSmoothed = -1.0f;      // negative: the next update takes the target at once
    float cutoffCoefficient = 0.01f;
    std::vector<float> envelopeBuffer; // cutoff offset in octaves per sample of the block
    std::bitset<128> heldNotes;
    float sampleRateF = 48000.0f;
    float envLevel = 0.0f;
    int envStage = 0;                  // 0 idle, 1 attack, 2 decay and sustain, 3 release
};
} // namespace korvel::graph::dsp
