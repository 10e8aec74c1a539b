#include "Engine.h"
#include "Meter.h"

#include <cmath>

namespace korvel
{
namespace
{
    constexpr float kSilentDb = -59.5f; // a Volume at or below this is off
} // namespace

void Engine::mixChannels (int n)
{
    auto param = [this] (int c, int i) { return channels[c].params[i].load (std::memory_order_relaxed); };

    bool anySolo = false;
    for (int c = 0; c < kNumChannels; ++c)
        anySolo = anySolo || (param (c, chan::on) >= 0.5f && param (c, chan::solo) > 0.5f);

    mixBus.setNotClear();
    float* busL = mixBus.getWritePointer (0);
    float* busR = mixBus.getWritePointer (1);
    juce::FloatVectorOperations::clear (busL, n);
    juce::FloatVectorOperations::clear (busR, n);

    for (int c = 0; c < kNumChannels; ++c)
    {
        // A non-finite Volume is silent and a non-finite Pan centred: neither may reach a gain.
        const float volume = param (c, chan::volume);
        const bool audible = param (c, chan::on) >= 0.5f && param (c, chan::mute) < 0.5f
                          && (param (c, chan::solo) > 0.5f || ! anySolo)
                          && std::isfinite (volume) && volume > kSilentDb;
        // The gain and the pan's sides are worked out again only when Volume or Pan moved.
        auto& last = mixLast[c];
        if (audible && volume != last.volume)
        {
            last.volume = volume;
            last.gain = std::pow (10.0f, 0.05f * volume);
        }
        const float g = audible ? last.gain : 0.0f;
        const float pan = param (c, chan::pan);
        const float theta = ((std::isfinite (pan) ? juce::jlimit (-1.0f, 1.0f, pan) : 0.0f) + 1.0f)
                          * juce::MathConstants<float>::pi * 0.25f;
        if (theta != last.theta)
        {
            last.theta = theta;
            last.cos = std::cos (theta);
            last.sin = std::sin (theta);
        }
        const float targetL = juce::MathConstants<float>::sqrt2 * g * last.cos;
        const float targetR = juce::MathConstants<float>::sqrt2 * g * last.sin;

        float gainL = mixGainL[c].load (std::memory_order_relaxed);
        float gainR = mixGainR[c].load (std::memory_order_relaxed);
        const float stepL = (targetL - gainL) / (float) n;
        const float stepR = (targetR - gainR) / (float) n;
        const float* inL = chanOut[c].getReadPointer (0);
        const float* inR = chanOut[c].getReadPointer (1);
        float peakL = 0.0f, peakR = 0.0f;
        if (chanSilent[c])
        {
            // Zeros at any gain add nothing to the bus (which never holds -0) and raise no peak.
        }
        else if (stepL == 0.0f && stepR == 0.0f)
        {
            // Steady gains, the usual case: the same sums without the running gain, vectorised.
            // A silent channel adds nothing. Rounding keeps the order of magnitudes, so the
            // peak of the gained samples is the gained peak.
            if (gainL != 0.0f)
                peakL = std::abs (gainL) * addScaledWithSourcePeak (busL, inL, gainL, n);
            if (gainR != 0.0f)
                peakR = std::abs (gainR) * addScaledWithSourcePeak (busR, inR, gainR, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                gainL += stepL;
                gainR += stepR;
                const float l = gainL * inL[i];
                const float r = gainR * inR[i];
                busL[i] += l;
                busR[i] += r;
                peakL = juce::jmax (peakL, std::abs (l));
                peakR = juce::jmax (peakR, std::abs (r));
            }
        }
        mixGainL[c].store (targetL, std::memory_order_relaxed);
        mixGainR[c].store (targetR, std::memory_order_relaxed);

        raisePeak (channels[c].peakL, peakL);
        raisePeak (channels[c].peakR, peakR);
    }
}
} // namespace korvel
