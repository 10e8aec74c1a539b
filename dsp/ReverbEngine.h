#pragma once

#include "Greyhole.h"
#include "ReverbLine.h"
#include "ReverbNetwork.h"
#include "ReverbPlate.h"
#include "ReverbSprings.h"
#include "ReverbVoicing.h"

#include <memory>

namespace TesselSpace
{
/** The reverb engine: pre-delay, tilt and early reflections in front of one of nine voicing
    bodies, with a fade that covers a voicing change. One stereo sample per tick. */
class Reverb
{
public:
    Reverb();
    ~Reverb();

    /** Allocates every line for the rate (48000 when not above 0), applies the stored settings
        without glides and clears. */
    void prepare (float sampleRate);

    /** Stores the settings. Immediate makes every value jump and a voicing change happen at once;
        otherwise values glide and a voicing change fades out, switches and fades back in. */
    void set (const ReverbSettings& s, bool immediate);

    /** Zeroes the lines and the bodies; glides, tilt states and the fade stay. */
    void clear() noexcept;

    void tick (float inL, float inR, float& wetL, float& wetR) noexcept;

    const ReverbSettings& storedSettings() const noexcept { return settings; }
    int activeVoicing() const noexcept { return active; }
    float sampleRate() const noexcept { return sr; }
    float currentFade() const noexcept { return fade; }
    bool isChangePending() const noexcept { return changePending; }
    const BodyValues& bodyValues() const noexcept { return values; }
    const Plate& plateBody() const noexcept { return plate; }
    const Springs& springBody() const noexcept { return springs; }
    const Network& networkBody() const noexcept { return network; }
    const VintageStage& vintageStage() const noexcept { return vintageL; }
    const TesselGreyhole::Controls& greyholeControls() const noexcept { return controls; }
    const TesselGreyhole::Greyhole* greyholeBody() const noexcept { return greyhole.get(); }
    const DelayLine& preDelayLine() const noexcept { return preDelayL; }
    float preDelaySamples() const noexcept { return preDelay; }
    float spreadSamples() const noexcept { return spread; }
    float earlyLevelNow() const noexcept { return earlyLevel; }

private:
    struct Tilt
    {
        float coefficient = 0.0f, low = 0.0f, lowGain = 1.0f, highGain = 1.0f;
        float process (float a) noexcept
        {
            low += (a - low) * coefficient;
            return low * lowGain + (a - low) * highGain;
        }
    };

    void applyBody (bool snap);
    void applyGreyhole() noexcept;
    void clearBodies() noexcept;
    void setFront (const ReverbSettings& s, bool jump);
    void earlyReflections (float& erL, float& erR) noexcept;

    ReverbSettings settings;
    float sr = 48000.0f;
    bool prepared = false;
    bool appliedOnce = false;
    bool changePending = false;
    int active = 0; // the voicing whose body sounds; the stored one takes over at the switch
    BodyValues values;

    DelayLine preDelayL, preDelayR;
    Tilt tiltL, tiltR;
    Network network;
    Plate plate;
    Springs springs;
    std::unique_ptr<TesselGreyhole::Greyhole> greyhole;
    TesselGreyhole::Controls controls;
    int greyholeCountdown = 0;
    Shimmer shimmer;
    VintageStage vintageL, vintageR;
    DelayLine earlyL, earlyR;

    float spread = 0.0f, spreadTarget = 0.0f, spreadCoef = 0.0f;
    float splitSpread = -1.0f; // the spread the early taps were split for
    DelayLine::Split earlyTapsL[10], earlyTapsR[10];
    float preDelay = 0.0f, preDelayTarget = 0.0f, preDelayCoef = 0.0f;
    float fade = 1.0f, fadeTarget = 1.0f, fadeCoef = 0.0f;
    float earlyLevel = 0.0f, earlyLevelTarget = 0.0f, earlyLevelCoef = 0.0f;
    float shimmerMemoryL = 0.0f, shimmerMemoryR = 0.0f;

    // Bodies that have run since they were last cleared; the others need no clearing.
    enum : unsigned { ranNetwork = 1, ranPlate = 2, ranSprings = 4, ranGreyhole = 8, ranShimmer = 16, ranVintage = 32 };
    unsigned ranSinceClear = 0;
};
} // namespace TesselSpace
