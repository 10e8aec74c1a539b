/*
 * Colours a stereo block with moving vowels, in place. At most every 16 samples, process asks
 * locate for two neighbouring columns and the fraction between them, and updateCoefficients turns
 * these into filter coefficients; the samples between updates run through two band-passes in
 * series per formant. The place comes from the song position while the transport plays, from a
 * free-running phase while it stands, and from the time since the last note in once mode. cells
 * keeps coefficients and filter states from block to block, and process works on four-lane copies,
 * writing only the states back.
 */
#include "Vowel.h"

#include "Indexing.h"
#include "SoftClip.h"
#include "SyncDivisions.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
// The values are those of parameter 3 after rounding, in the order vowelModeName uses, so the two
// must change together.
enum Mode { loop, pingPong, once };

constexpr int kUpdateInterval = 16; // samples between coefficient updates
constexpr float kPi = 3.14159265358979f;

// Four floats, one formant each and an idle fourth, for one channel: the compiler's vector
// type, four lanes on every target, where each operation rounds lane by lane like the float
// it stands for.
using Float4 = float __attribute__ ((vector_size (16)));

struct LaneCoefficients
{
    Float4 a1 {}, a2 {}, a3 {}, k {};
};

/** One stage of the three formant cells of one channel, a lane each: the filter cell's step,
    on four lanes at once. The idle lane holds zeros and stays zero. */
struct LaneStates
{
    Float4 ic1eq {}, ic2eq {};

    Float4 process (const LaneCoefficients& c, Float4 in) noexcept
    {
        const Float4 u = in - ic2eq;
        const Float4 band = c.a1 * ic1eq + c.a2 * u;
        const Float4 low = ic2eq + c.a2 * ic1eq + c.a3 * u;
        // Both states move only after band and low are made, because low still needs the old
        // ic1eq.
        ic1eq = 2.0f * band - ic1eq;
        ic2eq = 2.0f * low - ic2eq;
        return c.k * band;
    }
};
} // namespace

void Vowel::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // The sample rate is not among the compared inputs, so they are dropped here; otherwise a held
    // vowel would keep the coefficients of the old rate.
    madeFrom = {};
    const double tau = 0.02 * sampleRate;
    // A one-pole step with a 20 ms time constant: at 48 kHz tau is 960 samples and the mix moves
    // about 0.1 % of its remaining distance per sample. Below one sample tau counts as 1.
    mixCoefficient = static_cast<float> (1.0 - (tau > 1.0 ? std::exp (-1.0 / tau) : std::exp (-1.0)));
    reset();
}

void Vowel::reset()
{
    for (auto& cell : cells)
        cell.ic1eq = cell.ic2eq = 0.0f;
    mixSmoothed = 0.0f;
    countdown = 0;
    phase = 0.0;
    oncePosition = 0.0;
}

void Vowel::noteOn()
{
    // Only the once mode restarts. The filters ring on, and the new place is heard at the next
    // coefficient update, within 16 samples.
    oncePosition = 0.0;
}

// Loop wraps at 8: raw 9.25 is column 1, next 2, fraction 0.25. Ping-pong folds at 7: 9.25 becomes
// 14 - 9.25 = 4.75, column 4, next 5, and on this way down the fraction falls with time, so the
// glide comes before the hold. Once ignores raw and uses oncePos.
Vowel::Place Vowel::locate (int mode, double raw, double oncePos)
{
    Place place;
    if (mode == once)
    {
        if (oncePos > 7.0)
        {
            place.p = 7.0;
            place.column = place.next = 7;
            return place; // the last column holds: fraction 0, no blend
        }
        const double f = std::floor (oncePos);
        place.p = oncePos;
        place.column = static_cast<int> (std::clamp (f, 0.0, 7.0));
        place.fraction = static_cast<float> (oncePos - f);
        place.next = std::min (place.column + 1, 7);
        return place;
    }

    double p = 0.0;
    // A position before zero waits at column 0; fmod would keep its sign and give a negative
    // place.
    if (raw > 0.0)
    {
        p = std::fmod (raw, mode == pingPong ? 14.0 : 8.0);
        if (mode == pingPong && p > 7.0)
            p = 14.0 - p;
    }
    const double f = std::floor (p);
    place.p = p;
    place.column = static_cast<int> (std::clamp (f, 0.0, 7.0));
    place.fraction = static_cast<float> (p - f);
    // Loop glides from column 7 back into column 0, while ping-pong has nothing beyond 7 to blend
    // with.
    place.next = mode == pingPong ? std::min (place.column + 1, 7) : (place.column + 1) % 8;
    return place;
}

void Vowel::updateCoefficients (const Place& place, const int* columns, float resonance)
{
    // Each column holds for 55 % of its division, then glides over the rest.
    const float s = (place.fraction - 0.55f) / 0.45f;
    // A smoothstep, flat at both ends so a glide starts and stops without a corner: fraction 0.775
    // gives s = 0.5 and blend 0.5.
    const float blend = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s * s * (3.0f - 2.0f * s);

    // r scales the bandwidth: 2.2 at resonance 0, 1.3 at 0.5 and 0.4 at 1, so more resonance means
    // narrower bands.
    const float r = resonance < 0.0f ? 2.2f : resonance > 1.0f ? 0.4f : 2.2f - 1.8f * resonance;
    const float sr = static_cast<float> (sampleRate);
    const int vowelA = columns[place.column];
    const int vowelB = columns[place.next];
    const CoefficientInputs inputs { vowelA, vowelB, blend, r };
    if (inputs == madeFrom)
        return;
    madeFrom = inputs;

    float f1 = 1.0f;
    for (int f = 0; f < fx::VowelFilter::numFormants; ++f)
    {
        const auto& a = fx::VowelFilter::formant (vowelA, f);
        const auto& b = fx::VowelFilter::formant (vowelB, f);
        // Frequencies blend by ratio, so the glide is even in pitch: halfway from 270 to 730 Hz is
        // about 444 Hz, not 500.
        const float frequency = a.frequency * std::pow (b.frequency / a.frequency, blend);
        const float levelDb = a.levelDb + (b.levelDb - a.levelDb) * blend;
        const float bandwidth = a.bandwidth + (b.bandwidth - a.bandwidth) * blend;
        const float q = 0.7f * frequency / (bandwidth * r);
        if (f == 0)
            f1 = frequency;
        // The root lifts the upper formants against the first, whose own factor is 1 because f1 is
        // set just before. For A the second gets 0.794 * 1.222, about 0.97.
        formantGain[(size_t) f] = std::pow (10.0f, levelDb / 20.0f) * std::sqrt (frequency / f1);

        // The upper limit keeps the tangent clear of its pole at half the sample rate.
        const float fc = std::clamp (frequency, 20.0f, 0.45f * sr);
        const float g = std::tan (kPi * fc / sr);
        const float k = 1.0f / std::max (q, 0.3f);
        const float a1 = 1.0f / (1.0f + g * (g + k));
        const float a2 = g * a1;
        const float a3 = g * a2;
        for (int c = 0; c < 4; ++c)
        {
            auto& cell = cells[(size_t) (f * 4 + c)];
            cell.a1 = a1;
            cell.a2 = a2;
            cell.a3 = a3;
            cell.k = k;
        }
    }
}

void Vowel::process (float* left, float* right, int numSamples, const float*, const float*,
                     const Transport& transport, const float* params)
{
    const float mix = params[0];
    const float resonance = params[1];
    int columns[8];
    for (int c = 0; c < 8; ++c)
        columns[c] = fx::roundedIndex (params[4 + c], 0, 4);
    const int mode = fx::roundedIndex (params[3], 0, 2);

    const int division = fx::truncatedIndex (params[2], 15);
    beats = std::max (0.001, static_cast<double> (orrery::syncDivisions[(size_t) division].beats));
    const double tempo = transport.bpm > 1.0 ? transport.bpm : 120.0;
    const double transportRate = transport.sampleRate > 0.0 ? transport.sampleRate : sampleRate;
    // At 120 bpm and 48 kHz a quarter lasts 24000 samples, so a 1/8 division gives each column
    // 12000.
    const double quartersPerSample = tempo / (60.0 * transportRate);
    const double divisionsPerSample = quartersPerSample / beats;
    const bool playing = transport.playing;

    auto showPosition = [&] (double endQuarters)
    {
        const Place place = locate (mode, playing ? endQuarters / beats : phase, oncePosition);
        position = static_cast<float> (mode == once ? std::min (oncePosition, 7.0) : place.p);
        display.store (position, std::memory_order_relaxed);
    };

    // Both conditions are needed: with the mix at zero the filters run on until the wet signal has
    // faded, about 0.18 s from full, so switching off does not click.
    if (! (mix > 0.0f) && mixSmoothed < 0.0001f)
    {
        // Resting: the audio stays untouched, the sequence runs on.
        mixSmoothed = 0.0f;
        phase += numSamples * divisionsPerSample;
        oncePosition += numSamples * divisionsPerSample;
        showPosition (transport.ppq);
        return;
    }

    // The twelve cells run as four-lane groups, one per channel and stage. Their states are
    // held here for the block: written through the audio pointers they would go back to
    // memory every sample.
    LaneStates stages[2][2]; // channel, stage
    LaneCoefficients coefficients;
    Float4 gain {};
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 2; ++s)
            for (int f = 0; f < 3; ++f)
            {
                // The last of the twelve is formant 2, second stage, right: 2 * 4 + 1 * 2 + 1 =
                // 11.
                const auto& cell = cells[(size_t) (f * 4 + s * 2 + ch)];
                stages[ch][s].ic1eq[f] = cell.ic1eq;
                stages[ch][s].ic2eq[f] = cell.ic2eq;
            }
    auto loadCoefficients = [&]
    {
        for (int f = 0; f < 3; ++f)
        {
            // The four cells of a formant share their coefficients, so the first one stands for
            // all.
            const auto& cell = cells[(size_t) (f * 4)];
            coefficients.a1[f] = cell.a1;
            coefficients.a2[f] = cell.a2;
            coefficients.a3[f] = cell.a3;
            coefficients.k[f] = cell.k;
            gain[f] = formantGain[(size_t) f];
        }
    };
    // A block can begin between two updates, so it must start with the coefficients the last one
    // left.
    loadCoefficients();

    float smoothed = mixSmoothed;
    double freePhase = phase, sinceNote = oncePosition;
    float* const channel[2] = { left, right };
    for (int j = 0; j < numSamples;)
    {
        if (--countdown < 1)
        {
            countdown = kUpdateInterval;
            const double raw = playing ? (transport.ppq + j * quartersPerSample) / beats : freePhase;
            updateCoefficients (locate (mode, raw, sinceNote), columns, resonance);
            loadCoefficients();
        }

        // Samples up to the next update; countdown then stands where the last of them leaves it.
        const int end = std::min (numSamples, j + countdown);
        // Keeps the spacing at 16 across block borders: after an update a block of 10 leaves 16 -
        // 9 = 7, the next block lowers that to 6 and runs the six samples still due.
        countdown -= end - j - 1;
        for (; j < end; ++j)
        {
            smoothed += (mix - smoothed) * mixCoefficient;
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = channel[ch][j];
                const Float4 in = { x, x, x, x };
                const Float4 y = gain * stages[ch][1].process (coefficients, stages[ch][0].process (coefficients, in));
                // The sum runs in a fixed order because float rounding depends on it. With the
                // factor 3.4, sums beyond about 0.88 reach the clip's flat part.
                const float clipped = fx::softClip (3.4f * (((0.0f + y[0]) + y[1]) + y[2]));
                channel[ch][j] = x + (clipped - x) * smoothed;
            }
            freePhase += divisionsPerSample;
            sinceNote += divisionsPerSample;
        }
    }

    mixSmoothed = smoothed;
    phase = freePhase;
    oncePosition = sinceNote;
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 2; ++s)
            for (int f = 0; f < 3; ++f)
            {
                auto& cell = cells[(size_t) (f * 4 + s * 2 + ch)];
                cell.ic1eq = stages[ch][s].ic1eq[f];
                cell.ic2eq = stages[ch][s].ic2eq[f];
            }

    showPosition (transport.ppq + numSamples * quartersPerSample);
}
} // namespace korvel::graph::dsp
