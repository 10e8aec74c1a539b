/*
 * Filters a stereo block with one unit per channel, each holding two engines of which the type
 * number picks one; type 0 leaves the audio alone. process first writes the MIDI-driven envelope
 * for the whole block, then glides the cutoff, bends it by that envelope and hands new
 * coefficients to both units every 16 samples, with a tanh drive ahead of the filter where the
 * engine has none of its own. The envelope runs even at type 0, so held notes stay tracked.
 * prepare comes first, because it sizes the envelope buffer and sets the rate.
 */
#include "Filter.h"

#include "FastTanh.h"
#include "Indexing.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
constexpr int maxType = 37;
// From here up a type uses the model, with mode type - 18; types 1 to 17 use the filter, with kind
// type - 1.
constexpr int firstModelType = 18;
constexpr int updateInterval = 16; // samples between cutoff updates

// Clamps to lo..hi; NaN becomes lo.
inline float clampTo (float v, float lo, float hi) noexcept
{
    // The comparison is false for NaN, which selects lo. Written as v < lo ? lo : v it would let
    // NaN through.
    const float raised = v > lo ? v : lo;
    return raised < hi ? raised : hi;
}

// The larger of v and lo; NaN becomes lo.
inline float atLeast (float v, float lo) noexcept { return v > lo ? v : lo; }

// The types whose model takes the Drive itself; the node's drive stage stays off for them.
inline bool modelTakesDrive (int type) noexcept
{
    return type == 30 || type == 31 || (type >= 34 && type <= 37);
}

// Decay and release cover 99.9 % (60 dB) of their way in the set time.
inline float fallCoefficient (float ms, float sampleRate) noexcept
{
    // exp(-6.9) is about 0.001, what remains after the set time. 100 ms at 48 kHz is 4800 samples,
    // a factor of about 0.99856 per sample; times under one sample count as one.
    const float d = ms * 0.001f * sampleRate;
    return std::exp (-6.9f / (d > 1.0f ? d : 1.0f));
}
} // namespace

void Filter::prepare (double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    sampleRateF = newSampleRate > 0.0 ? static_cast<float> (newSampleRate) : 48000.0f;
    for (auto& u : units)
    {
        u.filter.prepare (sampleRateF);
        u.model.prepare (sampleRateF);
    }
    const double samples = 0.025 * static_cast<double> (sampleRateF);
    // A per-sample coefficient for a 25 ms glide; process multiplies it by the update interval.
    cutoffCoefficient = static_cast<float> (samples > 1.0 ? 1.0 - std::exp (-1.0 / samples)
                                                          : 1.0 - std::exp (-1.0));
    envelopeBuffer.assign (static_cast<size_t> (std::max (maxBlock, 4096)), 0.0f);
    envLevel = 0.0f;
    envStage = 0;
    heldNotes.reset();
    countdown = 0;
    // Negative means there is no glide position yet, so the next filtered block starts right at
    // the set cutoff.
    cutoffSmoothed = -1.0f;
}

void Filter::reset()
{
    for (auto& u : units)
    {
        u.filter.reset();
        u.model.reset();
    }
    envLevel = 0.0f;
    envStage = 0;
    heldNotes.reset();
    countdown = 0;
    cutoffSmoothed = -1.0f;
}

void Filter::takeEvent (const juce::uint8* data, int numBytes) noexcept
{
    // Every message handled below reads up to data[2].
    if (numBytes < 3)
        return;
    // The mask drops the channel, so notes from all channels drive the one envelope.
    const int status = data[0] & 0xf0;
    const bool noteOn = status == 0x90 && data[2] > 0;
    const bool noteOff = status == 0x80 || (status == 0x90 && data[2] == 0);
    if (noteOn)
    {
        heldNotes.set (data[1] & 0x7f);
        envStage = 1; // from the present level
    }
    else if (noteOff)
    {
        heldNotes.reset (data[1] & 0x7f);
        // Release starts only when the last held note goes, and an idle envelope stays idle.
        if (heldNotes.none() && envStage != 0)
            envStage = 3;
    }
    else if (status == 0xb0 && (data[1] == 120 || data[1] == 123))
    {
        // Controllers 120 and 123 are All Sound Off and All Notes Off; both let the envelope fall
        // through its release instead of cutting it.
        heldNotes.reset();
        if (envStage != 0)
            envStage = 3;
    }
}

// Fills envelopeBuffer with the envelope times its depth, alternating between taking the events
// that are due and stepping up to the next one, so notes act at their exact sample.
void Filter::runEnvelope (int numSamples, const float* params) noexcept
{
    const float a = params[4] * 0.001f * sampleRateF;
    // The attack is linear: 10 ms at 48 kHz rises by 1/480 per sample. One sample or less jumps
    // straight to the top.
    const float attackStep = a > 1.0f ? 1.0f / a : 1.0f;
    const float decay = fallCoefficient (params[5], sampleRateF);
    const float release = fallCoefficient (params[7], sampleRateF);
    const float sustain = clampTo (params[6], 0.0f, 1.0f);
    const float depth = clampTo (params[3], -8.0f, 8.0f);

    // MIDI is read as raw bytes: building a juce::MidiMessage may allocate.
    const bool hasMidi = midi != nullptr;
    auto event = hasMidi ? midi->cbegin() : juce::MidiBufferIterator {};
    const auto end = hasMidi ? midi->cend() : juce::MidiBufferIterator {};

    for (int j = 0; j < numSamples;)
    {
        for (; hasMidi && event != end; ++event)
        {
            // Events due at or before j are taken first, so the next one lies beyond j and the
            // stretch below always moves forward.
            const auto meta = *event;
            if (meta.samplePosition > j)
                break;
            takeEvent (meta.data, meta.numBytes);
        }
        // Up to the next event the stage only steps, in locals the buffer cannot alias.
        const int next = hasMidi && event != end ? std::min ((*event).samplePosition, numSamples) : numSamples;
        float level = envLevel;
        int stage = envStage;
        float* out = envelopeBuffer.data();
        for (; j < next; ++j)
        {
            switch (stage)
            {
                case 1:
                    level += attackStep;
                    if (level >= 1.0f)
                    {
                        level = 1.0f;
                        stage = 2;
                    }
                    break;
                case 2:
                    // Stage 2 serves as both decay and sustain: the level closes in on the sustain
                    // value and keeps following it if the parameter moves.
                    level = (level - sustain) * decay + sustain;
                    break;
                case 3:
                    level *= release;
                    // Multiplying alone would approach zero without a clear end, so the release
                    // stops at this level and the envelope goes idle.
                    if (level < 0.0001f)
                    {
                        level = 0.0f;
                        stage = 0;
                    }
                    break;
                default:
                    break;
            }
            out[j] = level * depth;
        }
        // Written back before the next event, because takeEvent reads and changes the members.
        envLevel = level;
        envStage = stage;
    }
}

void Filter::switchType (int newType) noexcept
{
    for (auto& u : units)
    {
        u.useModel = newType >= firstModelType;
        if (u.useModel)
            u.model.mode = newType - firstModelType;
        else
            u.filter.kind = newType - 1;
        // Both engines are cleared, so neither starts from state left by an earlier type.
        u.filter.reset();
        u.model.reset();
    }
    currentType = newType;
    // The new kind must get its coefficients at its first sample.
    countdown = 0;
}

void Filter::process (float* left, float* right, int numSamples,
                      const float*, const float*, const Transport&, const float* params)
{
    const int m = std::min (numSamples, static_cast<int> (envelopeBuffer.size()));
    // Must come before the sample loop, which reads the buffer at each cutoff update.
    runEnvelope (m, params);

    const float envAmount = clampTo (params[3], -8.0f, 8.0f);
    const bool envOn = std::abs (envAmount) > 0.001f;

    const int type = fx::roundedIndex (params[0], 0, maxType);
    if (type <= 0)
    {
        // Leaving type 0 later then counts as a type change, which clears the filters, and the
        // cutoff starts without a glide from its old place.
        currentType = 0;
        cutoffSmoothed = -1.0f;
    }
    else
    {
        if (type != currentType)
            switchType (type);

        const float cutoff = params[1];
        const float resonance = params[2];
        if (cutoffSmoothed < 0.0f)
            cutoffSmoothed = cutoff;

        const bool driveInside = modelTakesDrive (type);
        const float modelDrive = driveInside ? params[8] : 0.0f;
        const float d = driveInside ? 0.0f : clampTo (params[8], 0.0f, 1.0f);
        const bool driveOn = d > 0.0f;
        const float p = 1.0f + 7.0f * d;
        // Scales the drive so that an input of 1 still gives 1. Full drive makes p 8, which lifts
        // quiet signals about eightfold.
        const float driveNorm = driveOn ? 1.0f / std::tanh (p) : 1.0f;

        const float target = std::log (atLeast (cutoff, 20.0f));
        // One update stands for 16 samples of glide: at 48 kHz 16 / 1200, about 0.013 of the way.
        // The cap keeps very low rates from overshooting.
        const float step = std::min (static_cast<float> (updateInterval) * cutoffCoefficient, 1.0f);
        const float ceiling = 0.45f * sampleRateF;
        // switchType sets both units alike, so the first speaks for both.
        const bool useModel = units[0].useModel;

        for (int j = 0; j < m; ++j)
        {
            // Counts from 16 down to 1, then updates, which makes the spacing exactly 16 samples,
            // across blocks too.
            if (countdown >= 2)
                --countdown;
            else
            {
                countdown = updateInterval;
                const float s = std::log (atLeast (cutoffSmoothed, 20.0f));
                // Gliding in the logarithm moves the cutoff by equal ratios, so sweeps up and down
                // sound alike.
                cutoffSmoothed = std::exp (s + (target - s) * step);
                float fc = cutoffSmoothed;
                // The envelope is in octaves: a cutoff of 500 Hz at depth 2 and level 0.5 gives
                // 500 * 2^1 = 1000 Hz, held between 20 Hz and 0.45 of the sample rate.
                if (envOn)
                    fc = std::min (ceiling, atLeast (cutoffSmoothed * std::exp2 (envelopeBuffer[static_cast<size_t> (j)]), 20.0f));
                for (auto& u : units)
                {
                    if (useModel)
                        u.model.setParams (fc, resonance, modelDrive);
                    else
                        u.filter.setParams (fc, resonance);
                }
            }

            float l = left[j];
            float r = right[j];
            if (driveOn)
            {
                l = fx::fastTanh (p * l) * driveNorm;
                r = fx::fastTanh (p * r) * driveNorm;
            }
            if (useModel)
            {
                left[j] = units[0].model.process (l);
                right[j] = units[1].model.process (r);
            }
            else
            {
                left[j] = units[0].filter.process (l);
                right[j] = units[1].filter.process (r);
            }
        }
    }

    // Publishes the envelope's offset in octaves at the end of the block, at type 0 as well.
    display.store (envOn ? envAmount * envLevel : 0.0f, std::memory_order_relaxed);
}
} // namespace korvel::graph::dsp
