/*
 * Turns one stereo input sample into one wet sample through a shared front and the body of the
 * active voicing. Settings arrive through set, which writes targets for the front and derived
 * values for the body; tick moves the front's values towards those targets, so a change is heard
 * over many samples. A voicing change is only noted in set and carried out in tick, once the
 * output has faded down. prepare must come before the first tick, because it allocates the lines
 * and creates the Greyhole body.
 */
#include "ReverbEngine.h"

#include <algorithm>
#include <iterator>

namespace TesselSpace
{
namespace
{
struct EarlyTap
{
    float ratioL, ratioR, gainL, gainR;
};

constexpr EarlyTap kEarlyTaps[10] = {
    { 0.043f, 0.067f, 0.9699f, 0.9531f },   { 0.137f, 0.115f, -0.9041f, -0.9195f },
    { 0.212f, 0.239f, 0.8516f, 0.8327f },   { 0.297f, 0.281f, -0.7921f, -0.8033f },
    { 0.373f, 0.401f, 0.7389f, 0.7193f },   { 0.452f, 0.486f, -0.6836f, -0.6598f },
    { 0.531f, 0.577f, 0.6283f, 0.5961f },   { 0.668f, 0.623f, -0.5324f, -0.5639f },
    { 0.794f, 0.828f, 0.4442f, 0.4204f },   { 0.945f, 0.913f, -0.3385f, -0.3609f },
};

constexpr float kTwoPi = 6.2831853f;

// A NaN setting would stay in the glides for good and poison the loop gains and read positions.
ReverbSettings withoutNaN (ReverbSettings s) noexcept
{
    for (float* f : { &s.size, &s.decay, &s.damp, &s.preDelayMs, &s.erOffset, &s.erSize, &s.tilt,
                      &s.diffusion, &s.modulation })
        *f = nanToZero (*f);
    return s;
}
} // namespace

Reverb::Reverb() = default;
Reverb::~Reverb() = default;

void Reverb::prepare (float sampleRate)
{
    sr = sampleRate > 0.0f ? sampleRate : 48000.0f;

    // The longest pre-delay is 0.25 s, so 0.26 s leaves room: 12480 samples at 48000 Hz, held in a
    // ring of 16384.
    preDelayL.allocate ((int) (0.26f * sr));
    preDelayR.allocate ((int) (0.26f * sr));
    network.prepare (sr);
    plate.prepare (sr);
    springs.prepare (sr);
    shimmer.prepare (sr);
    vintageL.prepare (sr);
    vintageR.prepare (sr);
    // Built once and kept over later calls, since applyGreyhole writes through the pointers in
    // controls.
    if (greyhole == nullptr)
    {
        greyhole = std::make_unique<TesselGreyhole::Greyhole>();
        greyhole->buildUserInterface (&controls);
    }
    greyhole->init ((int) sr);
    greyholeCountdown = 0;
    // The farthest tap is 0.945 of a spread of at most 90 ms, about 85 ms, so it fits in 0.1 s.
    earlyL.allocate ((int) (0.1f * sr));
    earlyR.allocate ((int) (0.1f * sr));
    splitSpread = -1.0f; // the lines have new lengths
    spreadCoef = glideCoef (0.04f, sr);

    preDelayCoef = glideCoef (0.06f, sr);
    fadeCoef = glideCoef (0.006f, sr);
    earlyLevelCoef = glideCoef (0.03f, sr);
    fade = fadeTarget = 1.0f;
    // Every bit is set so that the clear at the end reaches all bodies, whether they have run or
    // not.
    ranSinceClear = ranNetwork | ranPlate | ranSprings | ranGreyhole | ranShimmer | ranVintage;
    // A change left pending would hold the fade at 1 and block every later tuning.
    changePending = false;

    // Must precede set, which otherwise stores the settings and returns. With appliedOnce false,
    // set makes all values jump although it is not asked to be immediate.
    prepared = true;
    appliedOnce = false;
    set (settings, false);
    clear();
}

void Reverb::set (const ReverbSettings& incoming, bool immediate)
{
    const ReverbSettings s = withoutNaN (incoming);
    if (! prepared)
    {
        settings = s;
        return;
    }

    if (immediate)
    {
        // The second test catches a change still fading out: the stored voicing is already the new
        // one while the old body sounds, and its tail must not survive the jump.
        if (s.voicing != settings.voicing || clampVoicing (s.voicing) != active)
            clearBodies();
        changePending = false;
        fade = fadeTarget = 1.0f;
        settings = s;
        active = clampVoicing (s.voicing);
        applyBody (true);
        setFront (s, true);
    }
    else if (! appliedOnce)
    {
        settings = s;
        if (! changePending)
        {
            active = clampVoicing (s.voicing);
            applyBody (true);
        }
        setFront (s, true);
    }
    else
    {
        const int oldVoicing = settings.voicing;
        settings = s;
        // Compared with the stored voicing, not the active one. Going from A to B and back to A
        // before the switch therefore still completes the fade, and A restarts with cleared
        // bodies.
        if (s.voicing != oldVoicing)
        {
            changePending = true;
            fadeTarget = 0.0f;
        }
        else if (! changePending)
        {
            applyBody (false);
        }
        setFront (s, false);
    }
    appliedOnce = true;
}

void Reverb::setFront (const ReverbSettings& s, bool jump)
{
    const VoiceRow& r = voiceSpec (s.voicing);

    const float preSeconds = s.preDelayMs <= 0.0f ? 0.0f : (s.preDelayMs >= 250.0f ? 0.25f : s.preDelayMs * 0.001f);
    preDelayTarget = preSeconds * sr;
    earlyLevelTarget = clampRange (r.erLevel + s.erOffset, 0.0f, 1.0f);
    const float spreadSeconds = s.erSize <= 0.0f ? 0.006f : (s.erSize >= 1.0f ? 0.09f : (84.0f * s.erSize + 6.0f) * 0.001f);
    spreadTarget = spreadSeconds * sr;

    if (jump)
    {
        preDelay = preDelayTarget;
        earlyLevel = earlyLevelTarget;
        spread = spreadTarget;
    }

    // Tilt does not glide: both gains take effect at once, whatever jump says. They are
    // reciprocal, so t = 1 gives about 1.995 above the corner and 0.501 below, 6 dB each way, and
    // t = 0 passes the signal unchanged.
    const float t = clampRange (s.tilt, -1.0f, 1.0f);
    const float g = std::pow (10.0f, 6.0f * t / 20.0f);
    for (Tilt* f : { &tiltL, &tiltR })
    {
        f->coefficient = 1.0f - std::exp (-kTwoPi * std::min (1000.0f, 0.49f * sr) / sr);
        f->lowGain = 1.0f / g;
        f->highGain = g;
    }
}

void Reverb::applyBody (bool snap)
{
    const VoiceRow& r = voiceSpec (settings.voicing);
    const float s = clampRange (settings.size, 0.0f, 1.0f);
    const float d = clampRange (settings.decay, 0.0f, 1.0f);
    const float p = clampRange (settings.damp, 0.0f, 1.0f);
    const float m = clampRange (settings.modulation, 0.0f, 1.0f);
    values.sizeScale = r.sizeMin + (r.sizeMax - r.sizeMin) * s;
    // Geometric, so equal steps of decay multiply the time equally: between 1 and 16, a decay of
    // 0.5 gives 4.
    values.rt60 = r.rtMin * std::pow (r.rtMax / r.rtMin, d);
    values.hfRatio = std::max (0.05f, r.dampBase * (1.0f - 0.92f * p) + 0.04f);
    values.modScale = 0.2f + 3.2f * m;

    // Six voicings share the one network and differ there by their row r, which is why a switch
    // between them must clear it and snap its values.
    switch (static_cast<Voicing> (clampVoicing (settings.voicing)))
    {
        case Voicing::plate:  plate.applyBody (settings, values, snap); break;
        case Voicing::spring: springs.applyBody (settings, values, snap); break;
        case Voicing::greyhole: applyGreyhole(); break;
        case Voicing::hall:
        case Voicing::room:
        case Voicing::chamber:
        case Voicing::cathedral:
        case Voicing::vintage:
        case Voicing::shimmer:
            network.applyBody (settings, r, values, sr, snap);
            break;
    }
}

void Reverb::applyGreyhole() noexcept
{
    // The writes below go through pointers, so nothing is written unless the set is complete.
    if (! controls.complete())
        return;
    const float s = clampRange (settings.size, 0.0f, 1.0f);
    const float d = clampRange (settings.decay, 0.0f, 1.0f);
    const float p = clampRange (settings.damp, 0.0f, 1.0f);
    const float q = clampRange (settings.diffusion, 0.0f, 1.0f);
    const float m = clampRange (settings.modulation, 0.0f, 1.0f);
    // Decay 0 gives a loop of 0.3 and 0.5 gives about 0.77, so 30 and 77 percent; the cap of 98.5
    // keeps the feedback below unity at full decay.
    const float loop = 1.0f - 0.7f * std::pow (1.0f - d, 1.6f);
    *controls.delay = 0.03f * std::pow (20.0f, s);
    *controls.size = 0.6f + 1.8f * s;
    *controls.feedback = loop < 0.985f ? 100.0f * loop : 98.5f;
    *controls.damp = 90.0f * p;
    *controls.diffusion = 10.0f + 85.0f * q;
    *controls.modDepth = 5.0f + 45.0f * m;
    *controls.modRate = 0.8f + 2.4f * m;
    // Makes the next Greyhole tick pick the new values up at once rather than up to 32 samples
    // later.
    greyholeCountdown = 0;
}

void Reverb::clearBodies() noexcept
{
    if (ranSinceClear & ranNetwork)
        network.clear();
    if (ranSinceClear & ranPlate)
        plate.clear();
    if (ranSinceClear & ranSprings)
        springs.clear();
    if (ranSinceClear & ranShimmer)
    {
        shimmer.clear();
        // These hold the shimmer's feedback; left over, they would feed the old sound into the
        // cleared network.
        shimmerMemoryL = shimmerMemoryR = 0.0f;
    }
    if (ranSinceClear & ranVintage)
    {
        vintageL.clear();
        vintageR.clear();
    }
    if ((ranSinceClear & ranGreyhole) && greyhole != nullptr)
        greyhole->instanceClear();
    ranSinceClear = 0;
}

void Reverb::clear() noexcept
{
    preDelayL.clear();
    preDelayR.clear();
    earlyL.clear();
    earlyR.clear();
    clearBodies();
}

void Reverb::earlyReflections (float& erL, float& erR) noexcept
{
    // While the spread glides the taps are split anew for each sample; once it stops changing, the
    // stored splits are reused.
    if (spread != splitSpread)
    {
        splitSpread = spread;
        for (size_t i = 0; i < std::size (kEarlyTaps); ++i)
        {
            earlyTapsL[i] = earlyL.split (kEarlyTaps[i].ratioL * spread);
            earlyTapsR[i] = earlyR.split (kEarlyTaps[i].ratioR * spread);
        }
    }
    float left = 0.0f, right = 0.0f;
    for (size_t i = 0; i < std::size (kEarlyTaps); ++i)
    {
        const auto& tap = kEarlyTaps[i];
        const float a = earlyL.readSplit (earlyTapsL[i]);
        const float b = earlyR.readSplit (earlyTapsR[i]);
        left += tap.gainL * (0.7f * a + 0.3f * b);
        right += tap.gainR * (0.3f * a + 0.7f * b);
    }
    erL = 0.38f * left;
    erR = 0.38f * right;
}

void Reverb::tick (float inL, float inR, float& wetL, float& wetR) noexcept
{
    // Pushed even when the pre-delay is bypassed, so the line holds recent input when the delay
    // grows. At distance 1 the read returns the sample just pushed, so crossing the threshold
    // below makes no jump.
    preDelayL.push (inL);
    preDelayR.push (inR);
    preDelay += (preDelayTarget - preDelay) * preDelayCoef;
    float aL = inL, aR = inR;
    if (preDelay >= 1.0f)
    {
        aL = preDelayL.readLinear (preDelay);
        aR = preDelayR.readLinear (preDelay);
    }

    const float tL = tiltL.process (aL);
    const float tR = tiltR.process (aR);

    earlyL.push (tL);
    earlyR.push (tR);
    spread += (spreadTarget - spread) * spreadCoef;
    float erL, erR;
    earlyReflections (erL, erR);

    earlyLevel += (earlyLevelTarget - earlyLevel) * earlyLevelCoef;

    // The sounding voicing keeps its body and gain until the fade has closed.
    const int sounding = active;
    float bL = 0.0f, bR = 0.0f;
    // Only the network voicings other than shimmer take this input with early reflections mixed
    // in; the other bodies get the tilted signal alone.
    const float erInL = tL + 0.4f * earlyLevel * erL;
    const float erInR = tR + 0.4f * earlyLevel * erR;
    switch (static_cast<Voicing> (sounding))
    {
        case Voicing::plate:
            plate.tick (tL, tR, bL, bR);
            ranSinceClear |= ranPlate;
            break;
        case Voicing::spring:
            springs.tick (tL, tR, bL, bR);
            ranSinceClear |= ranSprings;
            break;
        case Voicing::hall:
        case Voicing::room:
        case Voicing::chamber:
        case Voicing::cathedral:
            network.tick (erInL, erInR, bL, bR);
            ranSinceClear |= ranNetwork;
            break;
        case Voicing::vintage:
        {
            float nL, nR;
            network.tick (erInL, erInR, nL, nR);
            bL = vintageL.process (nL);
            bR = vintageR.process (nR);
            ranSinceClear |= ranNetwork | ranVintage;
            break;
        }
        case Voicing::shimmer:
        {
            // The feed comes from the network's output of the previous sample, which closes the
            // loop without needing this sample's result first.
            const float feed = shimmer.feed (shimmerMemoryL, shimmerMemoryR);
            network.tick (tL + feed, tR + feed, bL, bR);
            shimmerMemoryL = bL;
            shimmerMemoryR = bR;
            ranSinceClear |= ranNetwork | ranShimmer;
            break;
        }
        case Voicing::greyhole:
            if (--greyholeCountdown <= 0)
            {
                greyhole->updateControls();
                greyholeCountdown = 32;
            }
            greyhole->tickSample (tL, tR, bL, bR);
            ranSinceClear |= ranGreyhole;
            break;
    }

    fade += (fadeTarget - fade) * fadeCoef;
    // The fade nears 0 without reaching it, hence the threshold. With a time constant of 6 ms, it
    // takes about 41 ms from full level.
    if (changePending && fade < 0.001f)
    {
        changePending = false;
        active = clampVoicing (settings.voicing);
        // Clearing comes before the snap, so the new body starts silent, at its own values, when
        // the fade reopens.
        clearBodies();
        applyBody (true);
        fadeTarget = 1.0f;
    }

    // Uses the voicing that made this sample, even if the switch above has just changed active.
    // The fade covers early reflections and body alike.
    const float gOut = voiceSpec (sounding).outGain * fade;
    wetL = (erL * earlyLevel + bL) * gOut;
    wetR = (erR * earlyLevel + bR) * gOut;
}
} // namespace TesselSpace
