/*
 * Filters a mono signal one sample at a time, with the algorithm chosen by kind. setParams turns
 * cutoff and resonance into coefficients for that kind, and process sends each sample through the
 * matching path, which updates its own state. Several kinds share the same four cells, so state
 * left by one kind would leak into the next without a reset. Coefficients depend on the sample
 * rate and the comb length, so prepare comes first and setParams must follow it.
 */
#include "ClassicFilter.h"

#include "SoftClip.h"

#include <algorithm>
#include <cmath>

namespace flt
{
namespace
{
constexpr float pi = 3.14159265358979f;

using korvel::fx::softClip;

// Formant frequencies F1..F3 of the vowels A, E, I, O, U.
constexpr float vowels[5][3] = {
    { 800.0f, 1150.0f, 2900.0f },
    { 400.0f, 1700.0f, 2600.0f },
    { 280.0f, 2250.0f, 2900.0f },
    { 450.0f, 800.0f, 2830.0f },
    { 325.0f, 700.0f, 2530.0f },
};

// Raises to lo, then lowers to hi; NaN becomes lo.
inline float clampUp (float v, float lo, float hi) noexcept
{
    const float raised = v > lo ? v : lo;
    return raised < hi ? raised : hi;
}

// Lets decaying feedback reach exact zero, well before floats become denormal and slow to compute.
inline float flushTiny (float v) noexcept { return std::abs (v) < 1.0e-20f ? 0.0f : v; }
} // namespace

// Leaves the two integrator states alone, so coefficients can change while sound runs. k is the
// damping, 1/Q: a smaller k means a sharper peak.
void Svf::set (float newG, float newK, float newM0, float newM1, float newM2) noexcept
{
    g = newG;
    k = newK;
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
    m0 = newM0;
    m1 = newM1;
    m2 = newM2;
}

float Svf::tick (float x) noexcept
{
    const float d = x - ic2eq;
    // a1..a3 hold the solution of the feedback loop for the current sample, so band and low need
    // no unit delay. The high output is x - k * band - low, which explains the mixes used in
    // setParams.
    const float b = a1 * ic1eq + a2 * d;
    const float l = ic2eq + a2 * ic1eq + a3 * d;
    ic1eq = 2.0f * b - ic1eq;
    ic2eq = 2.0f * l - ic2eq;
    return m0 * x + m1 * b + m2 * l;
}

void Filter::prepare (float newSampleRate)
{
    sampleRate = newSampleRate > 0.0f ? newSampleRate : 48000.0f;
    // The lowest cutoff, 20 Hz, needs a delay of sampleRate / 20, so dividing by 18 leaves room.
    // At 48000 this gives 2673, and the buffer becomes 4096: a power of two, so that combMask can
    // wrap indices.
    const int longest = static_cast<int> (sampleRate / 18.0f) + 7;
    int n = 2;
    while (n <= longest)
        n *= 2;
    comb.assign (static_cast<size_t> (n), 0.0f);
    combMask = n - 1;
    reset();
}

void Filter::reset() noexcept
{
    for (auto& c : cells)
        c.ic1eq = c.ic2eq = 0.0f;
    for (auto& s : ladder)
        s = 0.0f;
    std::fill (comb.begin(), comb.end(), 0.0f);
    combWrite = 0;
    combLow = 0.0f;
    phaserLast = 0.0f;
    acidIn = acidY1 = acidY2 = acidDc = 0.0f;
    acidGlide = 0;
    // Makes the next setAcid take its coefficients at once instead of gliding from those of an
    // earlier sound.
    acidReady = false;
}

void Filter::setParams (float cutoffHz, float resonance) noexcept
{
    if (kind < 0 || kind >= numKinds)
        return;

    const float fs = sampleRate;
    // The ceiling, about 0.466 of the sample rate, keeps the tangent below its pole at half the
    // rate.
    const float fc = clampUp (cutoffHz, 20.0f, 0.95f * 0.49f * fs);
    const float r = clampUp (resonance, 0.0f, 1.0f);
    const float t = std::tan (pi * fc / fs);
    const float fmax = 0.9f * 0.49f * fs;

    switch (kind)
    {
        case 0:
        case 10:
        {
            const float k = 2.0f - 1.96f * r;
            for (auto& c : cells)
                c.set (t, k, 0.0f, 0.0f, 1.0f);
            break;
        }
        case 1:
        {
            const float k = 2.0f - 1.6f * r;
            for (int i : { 0, 2, 3 })
                cells[i].set (t, k, 0.0f, 0.0f, 1.0f);
            // Only the first cell follows the resonance; this one stays at a Q of about 0.7, so
            // the two peaks do not multiply.
            cells[1].set (t, 1.4f, 0.0f, 0.0f, 1.0f);
            break;
        }
        case 2:
        {
            const float k = 2.0f - 1.96f * r;
            for (auto& c : cells)
                c.set (t, k, 1.0f, -k, -1.0f);
            break;
        }
        case 3:
        {
            const float k = 2.0f - 1.6f * r;
            for (int i : { 0, 2, 3 })
                cells[i].set (t, k, 1.0f, -k, -1.0f);
            cells[1].set (t, 1.4f, 1.0f, -1.4f, -1.0f);
            break;
        }
        case 4:
        case 5:
        {
            // Band gain at the cutoff is 1/k, so mixing it by k holds the peak at 1 for any
            // resonance.
            const float k = 2.0f - 1.9f * r;
            for (auto& c : cells)
                c.set (t, k, 0.0f, k, 0.0f);
            break;
        }
        case 6:
        {
            const float k = 2.0f - 1.8f * r;
            // Input minus k * band leaves low plus high, which cancel at the cutoff: a notch.
            cells[0].set (t, k, 1.0f, -k, 0.0f);
            break;
        }
        case 7:
        case 8:
        case 9:
        {
            // A squared is the boost of 6 + 12 r dB.
            const float a = std::pow (10.0f, (6.0f + 12.0f * r) / 40.0f);
            // With r = 0.5, a squared is about 3.98, or 12 dB. Kind 7 reaches that gain at the
            // cutoff, kind 8 at the low end and kind 9 at the high end; elsewhere the gain tends
            // to 1.
            if (kind == 7)
            {
                const float k = 1.0f / (1.2f * a);
                cells[0].set (t, k, 1.0f, (a * a - 1.0f) * k, 0.0f);
            }
            else if (kind == 8)
                cells[0].set (t / std::sqrt (a), 1.4f, 1.0f, 1.4f * (a - 1.0f), a * a - 1.0f);
            else
                cells[0].set (t * std::sqrt (a), 1.4f, a * a, 1.4f * (1.0f - a) * a, 1.0f - a * a);
            break;
        }
        case 11:
            ladderG = t / (1.0f + t);
            // Stays below 4, where a linear four-stage ladder starts to oscillate by itself.
            ladderK = 3.9f * r;
            break;
        case 12:
        {
            // The cutoff from 20 Hz to about 20 kHz spans four vowel steps.
            const float p = std::log2 (fc / 20.0f) / 9.966f * 4.0f;
            int row = 0;
            float w = 0.0f;
            // Row stops at 3 because the blend below also reads row + 1. A cutoff of 200 Hz gives
            // p = 1.33: row 1, w = 0.33, and a first formant of about 360 Hz, between E and I.
            if (p > 3.999f)
            {
                row = 3;
                w = 0.999f;
            }
            else if (p >= 0.0f)
            {
                row = static_cast<int> (p);
                w = p - static_cast<float> (row);
            }
            const float k = 0.35f - 0.3f * r;
            const float peaks[3] = { 2.0f, 1.2f, 0.7f };
            for (int j = 0; j < 3; ++j)
            {
                float f = vowels[row][j] + (vowels[row + 1][j] - vowels[row][j]) * w;
                if (f > fmax)
                    f = fmax;
                // Scaling by k fixes each formant's peak at its entry in peaks, so resonance
                // narrows it without making it louder.
                cells[j].set (std::tan (pi * f / fs), k, 0.0f, peaks[j] * k, 0.0f);
            }
            break;
        }
        case 13:
        case 14:
        {
            // One period of the cutoff: 480 Hz at 48000 gives 100 samples. The limits keep both
            // interpolation reads behind the write position and inside the buffer.
            float delay = fs / fc;
            if (delay < 2.0f)
                delay = 2.0f;
            const float longest = static_cast<float> (combMask - 2);
            if (delay > longest)
                delay = longest;
            combDelay = delay;
            const float feedback = 0.3f + 0.67f * r;
            // Feedback stays at or below 0.97, so echoes die away. Positive feedback peaks near
            // multiples of the cutoff, negative near odd multiples of half of it.
            combFeedback = kind == 13 ? feedback : -feedback;
            const float fd = 0.8f * 0.49f * fs < 12000.0f ? 0.8f * 0.49f * fs : 12000.0f;
            combDamp = std::exp (-2.0f * pi * fd / fs);
            break;
        }
        case 15:
        {
            const float spread[4] = { 0.5f, 0.85f, 1.4f, 2.3f };
            for (int i = 0; i < 4; ++i)
            {
                const float f = fc * spread[i] < fmax ? fc * spread[i] : fmax;
                // A band mix of -2k (k = 1.2) makes the cell an all-pass: it turns phase and keeps
                // level.
                cells[i].set (std::tan (pi * f / fs), 1.2f, 1.0f, -2.4f, 0.0f);
            }
            phaserFeedback = 0.85f * r;
            break;
        }
        case 16:
            setAcid (fc, r);
            break;
        default:
            break;
    }
}

void Filter::setAcid (float fc, float r) noexcept
{
    const float fs = sampleRate;
    float f = fc * (0.6f + 0.4f * r) / fs;
    if (f > 0.45f)
        f = 0.45f;

    // 0 at about 11 Hz, 1 at 17640 Hz.
    const float e = std::log (fc / 17640.0f) / 7.3790083f + 1.0f;
    float blend = 0.0f;
    if (e > 1.0f)
        blend = 1.0f;
    else if (e >= 0.0f)
    {
        // Blend is 0 below about 186 Hz and 1 above about 4 kHz. It moves h from a gentle
        // resonance law, 0.5 to 1.67, to a steep one, 0.52 to about 29.
        const float q = e * 1023.0f * 0.125f;
        blend = clampUp (q * q * 0.000125f - 0.3f, 0.0f, 1.0f);
    }
    const float h = (7.0f * r / 6.0f + 0.5f) * (1.0f - blend)
                    + 0.52f * std::pow (1.78f, 7.0f * r) * blend;

    float c[4];
    // c0 and c1 place a pole pair at angle 2 pi f with radius exp(-pi f / h), so a larger h rings
    // longer. c3 is the pole of a one-pole low-pass ahead of it.
    c[0] = 2.0f * std::exp (-pi * f / h) * std::cos (2.0f * pi * f);
    c[1] = std::exp (-2.0f * pi * f / h);
    c[3] = std::exp (-(0.15f + 0.85f * r) * 2.0f * pi * f);
    const float d = h > 3.0f ? 3.2f : 0.8f * (h + 1.0f);
    // Cancels the DC gain of both stages and leaves 1/d, so level falls as h grows. Both forms of
    // d meet at 3.2 when h is 3.
    c[2] = (1.0f + c[1] - c[0]) * (1.0f - c[3]) / d;

    if (! acidReady)
    {
        for (int i = 0; i < 4; ++i)
        {
            acidCoef[i] = c[i];
            acidStep[i] = 0.0f;
        }
        acidGlide = 0;
        acidReady = true;
    }
    else
    {
        // Glide to the new values over the next 16 samples.
        for (int i = 0; i < 4; ++i)
            acidStep[i] = (c[i] - acidCoef[i]) * 0.0625f;
        acidGlide = 16;
    }
    acidDcCoef = std::exp (-2.0f * pi * 100.0f / fs);
}

float Filter::process (float x) noexcept
{
    switch (kind)
    {
        // Kinds 0, 2 and 4 run one cell; 1, 3 and 5 run two in series for a steeper slope.
        case 0: case 2: case 4: case 6: case 7: case 8: case 9:
            return cells[0].tick (x);
        case 1: case 3: case 5:
            return cells[1].tick (cells[0].tick (x));
        case 10: return processDirty (x);
        case 11: return processLadder (x);
        case 12: return cells[0].tick (x) + cells[1].tick (x) + cells[2].tick (x);
        case 13: case 14: return processComb (x);
        case 15: return processPhaser (x);
        case 16: return processAcid (x);
        default: return x;
    }
}

float Filter::processDirty (float x) noexcept
{
    auto& c = cells[0];
    const float y = c.tick (softClip (1.5f * x));
    // The first state saturates, held within +-1/0.7.
    c.ic1eq = softClip (0.7f * c.ic1eq) / 0.7f;
    return 0.8f * y;
}

float Filter::processLadder (float x) noexcept
{
    const float g = ladderG;
    const float k = ladderK;
    const float h = 1.0f - g;
    const float g2 = g * g;
    const float g3 = g2 * g;
    // What the fourth stage would output from its stored states alone. The current input adds g^4
    // * u, which is why u is divided by 1 + k * g^4. The solution ignores the soft clip applied
    // afterwards.
    const float sum = g3 * h * ladder[0] + g2 * h * ladder[1] + g * h * ladder[2] + h * ladder[3];
    // Passband gain 1 + K/2, feedback of the fourth stage solved without delay.
    const float u = ((1.0f + 0.5f * k) * x - k * sum) / (1.0f + k * g2 * g2);
    float in = softClip (u);
    for (auto& s : ladder)
    {
        // The output needs the old state, so it is taken before the trapezoidal update, which sets
        // s to 2y - s.
        const float y = s + g * (in - s);
        s += 2.0f * g * (in - s);
        in = y;
    }
    return in;
}

float Filter::processComb (float x) noexcept
{
    if (comb.empty())
        return x;
    float p = static_cast<float> (combWrite) - combDelay;
    if (p < 0.0f)
        p += static_cast<float> (combMask + 1);
    const int i = static_cast<int> (p);
    // The mask matters here too: a tiny negative p plus 4096 can round to exactly 4096, which must
    // read slot 0.
    const float s0 = comb[static_cast<size_t> (i & combMask)];
    const float s1 = comb[static_cast<size_t> ((i + 1) & combMask)];
    const float d = s0 + (s1 - s0) * (p - static_cast<float> (i));
    // Low-pass inside the loop, so high partials fade faster with each pass. Only the stored value
    // is soft-clipped; the output uses v itself.
    combLow = d + (combLow - d) * combDamp;
    const float v = x + combFeedback * combLow;
    comb[static_cast<size_t> (combWrite)] = softClip (v);
    combWrite = (combWrite + 1) & combMask;
    return 0.5f * v;
}

float Filter::processPhaser (float x) noexcept
{
    // Feedback uses the previous sample's output, so this loop carries one sample of delay.
    const float in = x + phaserFeedback * phaserLast;
    const float y = cells[3].tick (cells[2].tick (cells[1].tick (cells[0].tick (in))));
    phaserLast = softClip (y);
    // Notches appear where the all-pass chain has turned the phase by half a cycle against the dry
    // input.
    return 0.5f * (y + x);
}

float Filter::processAcid (float x) noexcept
{
    if (acidGlide > 0)
    {
        --acidGlide;
        for (int i = 0; i < 4; ++i)
            acidCoef[i] += acidStep[i];
    }
    const float in = x + acidCoef[3] * acidIn;
    float y = acidCoef[2] * in + acidCoef[0] * acidY1 - acidCoef[1] * acidY2;
    // The bounded value is also what enters the resonator's history, so high resonance cannot
    // build up without end.
    if (y < -64.0f)
        y = -64.0f;
    else if (y > 64.0f)
        y = 64.0f;
    else
        y = flushTiny (y);
    // A high-pass at about 100 Hz removes the offset. It needs the previous y, so it runs before
    // acidY1 is overwritten, and acidY2 must take the old acidY1 first.
    const float o = acidDcCoef * acidDc + (y - acidY1);
    acidY2 = acidY1;
    acidY1 = y;
    acidIn = flushTiny (in);
    acidDc = flushTiny (o);
    return acidDc;
}
} // namespace flt
