/*
 * Implements twenty mono filter models from three building blocks: state-variable cells,
 * second-order sections and one-pole filters. Model::setParams turns cutoff, resonance and drive
 * into coefficients for the blocks the current mode uses, and Model::process runs one sample
 * through the same mode's chain, so the two switches must be changed together. Blocks are shared
 * between modes, and coefficients a mode does not set keep earlier values. The blocks carry their
 * state from sample to sample, while new coefficients leave that state alone, so parameters can
 * move while sound is running.
 */
#include "ModelFilter.h"

#include "FastTanh.h"
#include "SoftClip.h"

#include <cmath>

namespace kfl
{
namespace
{
constexpr float pi = 3.14159265358979f;

using korvel::fx::fastTanh;
using korvel::fx::softClip;

// Raises to lo, then lowers to hi; NaN becomes lo.
inline float clampUp (float v, float lo, float hi) noexcept
{
    // Written so that a NaN fails the comparison and takes lo. The upper bound is applied last and
    // wins if the bounds cross, which keeps cutoffs below Nyquist even at tiny sample rates.
    const float raised = v > lo ? v : lo;
    return raised < hi ? raised : hi;
}
} // namespace

// Precomputes the solution of the cell's delay-free loop, so tick needs no division. With g = k =
// 1, a1, a2 and a3 all come out as 1/3.
void Svf::set (float newG, float newK) noexcept
{
    g = newG;
    k = newK;
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

// Solves band and low from the input and both old states, then moves each state to twice its
// output minus its old value. Both outputs must be computed before either state is written.
void Svf::tick (float x, bool limit) noexcept
{
    const float d = x - ic2eq;
    const float b = a1 * ic1eq + a2 * d;
    const float l = ic2eq + a2 * ic1eq + a3 * d;
    ic1eq = 2.0f * b - ic1eq;
    ic2eq = 2.0f * l - ic2eq;
    // The limit acts on the stored states after the outputs are known, so it shapes later samples
    // and not this one. It tames the build-up at high resonance.
    if (limit)
    {
        ic1eq = 3.0f * softClip (ic1eq / 3.0f);
        ic2eq = 3.0f * softClip (ic2eq / 3.0f);
    }
    low = l;
    band = b;
    // By this definition high + k * band + low equals the input, which the notch in mode 13 relies
    // on.
    high = x - k * b - l;
}

// Takes doubles and rounds only the finished gains, so small g values keep their precision. The
// run method uses c1 to c3 and m0 to m2; g and k are just stored.
void Biquad::setCell (double newG, double newK, double newM0, double newM1, double newM2) noexcept
{
    g = static_cast<float> (newG);
    k = static_cast<float> (newK);
    const double a = 1.0 / (1.0 + newG * (newG + newK));
    c1 = static_cast<float> (a);
    c2 = static_cast<float> (newG * a);
    c3 = static_cast<float> (newG * newG * a);
    m0 = static_cast<float> (newM0);
    m1 = static_cast<float> (newM1);
    m2 = static_cast<float> (newM2);
}

void Biquad::invariantLowpass (float w, float q) noexcept
{
    float sigma, c;
    // Below this quality the square root would run towards zero and then go negative. The
    // constants are the q = 0.51 results (2q = 1.02, sqrt(1 - 1/1.0404) = 0.197), so the branches
    // join and lower qualities behave like 0.51.
    if (q < 0.51f)
    {
        sigma = w / 1.02f;
        c = 0.19705611f;
    }
    else
    {
        sigma = w / (2.0f * q);
        const float s = 1.0f - 1.0f / (4.0f * q * q);
        c = s > 0.000001f ? std::sqrt (s) : 0.001f;
    }
    const float rho = std::exp (-sigma);
    a1 = -2.0f * rho * std::cos (c * w);
    a2 = rho * rho;
    b1 = b2 = 0.0f;
    // The numerator is b0 alone, so making it equal to the denominator at z = 1 gives unity gain
    // at DC.
    b0 = 1.0f + a1 + a2;

    // The same poles as an SVF cell. The sums 1 +- a1 + a2 cancel in float at low
    // cutoffs, so they come from rho and theta in double.
    const double r = std::exp (-static_cast<double> (sigma));
    const double theta = static_cast<double> (c) * static_cast<double> (w);
    const double half = std::sin (0.5 * theta);
    // Uses 1 - 2r cos(theta) + r^2 = (1 - r)^2 + 4r sin^2(theta / 2), a sum of positive terms. At
    // 20 Hz and 48 kHz the result is about 7e-6, while floats just below 2 are 1.2e-7 apart.
    const double spread = 4.0 * r * half * half;
    const double oneMinusR = -std::expm1 (-static_cast<double> (sigma));
    const double sumPlus = oneMinusR * oneMinusR + spread;        // 1 + a1 + a2
    const double sumMinus = (1.0 + r) * (1.0 + r) - spread;       // 1 - a1 + a2
    // For a trapezoidal cell the denominator at DC divided by that at Nyquist is g squared. The
    // damping on the next line follows from 1 - a2 = (1 - r)(1 + r).
    const double cellG = std::sqrt (sumPlus / sumMinus);
    const double cellK = 2.0 * oneMinusR * (1.0 + r) / (sumMinus * cellG);
    const double gain = sumPlus;                                   // b0, unity at DC
    // The mix is fixed by three conditions: at Nyquist band and low vanish, leaving mix0; at DC
    // mix0 + mix2 must be 1; and mix1 makes the first sample of the impulse response equal b0.
    const double mix0 = gain / sumMinus;
    const double mix2 = 1.0 - mix0;
    const double mix1 = ((1.0 + cellG * cellK + cellG * cellG) * (gain - mix0) - cellG * cellG * mix2) / cellG;
    setCell (cellG, cellK, mix0, mix1, mix2);
}

// Fills both the direct-form coefficients, which section() exposes, and the cell that run uses; a
// change to one must be matched in the other. Needs 0 < w < pi and q above 0.
void Biquad::setCookbook (float w, float q, bool highPass) noexcept
{
    const float c = std::cos (w);
    const float s = std::sin (w);
    const float alpha = s / (2.0f * q);
    const float norm = 1.0f + alpha;
    if (highPass)
    {
        b0 = b2 = (1.0f + c) / 2.0f / norm;
        b1 = -(1.0f + c) / norm;
    }
    else
    {
        b0 = b2 = (1.0f - c) / 2.0f / norm;
        b1 = (1.0f - c) / norm;
    }
    a1 = -2.0f * c / norm;
    a2 = (1.0f - alpha) / norm;

    // A cookbook section is exactly an SVF cell with g = tan(w/2) and k = 1/Q.
    const double cellG = std::tan (0.5 * static_cast<double> (w));
    const double cellK = 1.0 / static_cast<double> (q);
    if (highPass)
        setCell (cellG, cellK, 1.0, -cellK, -1.0);
    else
        setCell (cellG, cellK, 0.0, 0.0, 1.0);
}

void Biquad::cookbookLowpass (float w, float q) noexcept { setCookbook (w, q, false); }
void Biquad::cookbookHighpass (float w, float q) noexcept { setCookbook (w, q, true); }

// The same step as Svf::tick without limiting, followed by the output mix.
float Biquad::run (float x) noexcept
{
    const float d = x - z2;
    const float b = c1 * z1 + c2 * d;
    const float l = z2 + c2 * z1 + c3 * d;
    z1 = 2.0f * b - z1;
    z2 = 2.0f * l - z2;
    return m0 * x + m1 * b + m2 * l;
}

// A zero, negative or NaN rate becomes 48000. Coefficients still belong to the old rate until
// setParams is called.
void Model::prepare (float newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0f ? newSampleRate : 48000.0f;
    reset();
}

void Model::reset() noexcept
{
    for (auto& c : svf)
        c.ic1eq = c.ic2eq = c.low = c.band = c.high = 0.0f;
    for (auto& b : biquad)
        b.z1 = b.z2 = 0.0f;
    for (auto& p : poles)
        p.z = 0.0f;
    last = 0.0f;
}

void Model::setParams (float cutoffHz, float newResonance, float newDrive) noexcept
{
    const float fs = sampleRate;
    // Staying at 0.45 of the rate keeps the tangents below finite: at most tan(0.45 pi), about
    // 6.3.
    const float ceiling = 0.45f * fs;
    const float fc = clampUp (cutoffHz, 20.0f, ceiling);
    const float r = clampUp (newResonance, 0.0f, 1.0f);
    const float d = clampUp (newDrive, 0.0f, 1.0f);
    resonance = r;
    drive = 1.0f + 3.0f * d;
    if (mode < 0 || mode >= numModes)
        return;

    const float w = 2.0f * pi * fc / fs;
    const float t = std::tan (w / 2.0f);
    // The gain of a trapezoidal one-pole from input to output within one sample. At a quarter of
    // the sample rate t = 1 and bigG = 0.5.
    const float bigG = t / (1.0f + t);

    switch (mode)
    {
        case 0:
            svf[0].set (t, 2.0f - 1.9f * r);
            svf[1].set (t, 2.0f - 1.9f * r);
            break;
        case 1:
        case 2:
            svf[0].set (t, 1.414f);
            svf[1].set (t, 2.0f - 1.9f * r);
            break;
        case 3:
        case 4:
        case 5:
        {
            // Damping falls from 2 to 0.06 at full resonance, a Q near 17. Mode 3 runs a single
            // resonant cell, so cell 0 takes k there; modes 4 and 5 put the resonance in cell 1.
            const float k = 2.0f - 1.94f * r;
            svf[0].set (t, mode == 3 ? k : 1.2f);
            svf[1].set (t, k);
            const float air = 9000.0f < ceiling ? 9000.0f : ceiling;
            svf[2].set (std::tan (pi * air / fs), 1.0f);
            break;
        }
        case 6:
            for (int i = 0; i < 4; ++i)
                poles[i].alpha = bigG;
            ladderK = 4.2f * std::pow (r, 1.2f);
            break;
        case 7:
            svf[0].set (t, 2.0f - 1.95f * r);
            poles[0].alpha = bigG;
            break;
        case 8:
            biquad[0].cookbookLowpass (w, 0.54f);
            biquad[1].cookbookLowpass (w, 0.5f + 2.5f * std::pow (r, 1.5f));
            break;
        case 9:
            biquad[0].cookbookHighpass (w, 0.5f + 2.5f * std::pow (r, 1.5f));
            break;
        case 10:
        case 11:
            svf[0].set (t, mode == 10 ? 1.414f : 2.0f - 1.97f * r);
            svf[1].set (t, 2.0f - 1.97f * r);
            gain = 1.0f / (1.0f + 1.8f * r * r);
            break;
        case 12:
        case 13:
        {
            // The drive spreads the two cells 0.1 to 3 octaves apart.
            const float h = (2.9f * d + 0.1f) / 2.0f;
            const float fLow = clampUp (fc * std::exp2 (-h), 20.0f, ceiling);
            const float fHigh = clampUp (fc * std::exp2 (h), 20.0f, ceiling);
            const float k = 2.0f - 1.85f * r;
            svf[0].set (std::tan (pi * fLow / fs), k);
            svf[1].set (std::tan (pi * fHigh / fs), k);
            // Drive has already been spent on the spread, so the stored gain returns to 1.
            drive = 1.0f;
            break;
        }
        case 14:
        case 15:
        {
            const float q = 0.6f + 4.0f * r * (1.0f - 0.45f * r);
            if (mode == 14)
                biquad[0].invariantLowpass (w, q);
            else
            {
                biquad[0].invariantLowpass (w, 0.6f);
                biquad[1].invariantLowpass (w, q);
            }
            break;
        }
        case 16:
        case 17:
        {
            for (int i = 0; i < 4; ++i)
                poles[i].alpha = bigG;
            const float k = 0.01f + 1.97f * r;
            screamK = k;
            // Solves the feedback loop without a delay. As bigG * (1 - bigG) is at most 0.25 and k
            // at most 1.98, the divisor stays above 0.5.
            screamA0 = 1.0f / (1.0f - k * bigG + k * bigG * bigG);
            if (mode == 16)
            {
                poles[1].beta = (k - k * bigG) / (1.0f + t);
                poles[2].beta = -1.0f / (1.0f + t);
            }
            else
            {
                poles[1].beta = -bigG / (1.0f + t);
                poles[2].beta = 1.0f / (1.0f + t);
            }
            break;
        }
        case 18:
        {
            const float k = 2.0f - 1.97f * r;
            svf[0].set (t, k);
            const float f2 = 1.68f * fc < ceiling ? 1.68f * fc : ceiling;
            svf[1].set (std::tan (pi * f2 / fs), 1.2f * k);
            gain = 1.0f + 2.0f * r;
            break;
        }
        case 19:
        {
            for (int i = 0; i < 4; ++i)
                poles[i].alpha = bigG;
            ladderK = 5.6f * r;
            // Corner of the high-pass in the feedback path, from 0.05 to 0.5 of the cutoff as
            // resonance rises, so less bass is fed back.
            const float f4 = clampUp ((0.05f + 0.45f * r) * fc, 20.0f, ceiling);
            const float t4 = std::tan (pi * f4 / fs);
            poles[4].alpha = t4 / (1.0f + t4);
            break;
        }
        default:
            break;
    }
}

float Model::process (float x) noexcept
{
    auto& a = svf[0];
    auto& b = svf[1];
    auto& c = svf[2];
    switch (mode)
    {
        case 0:
            a.tick (softClip (0.9f * x) / 0.9f, true);
            return a.low;
        case 1:
            a.tick (softClip (0.9f * x) / 0.9f, true);
            b.tick (a.low, true);
            return b.low;
        case 2:
            a.tick (x, true);
            b.tick (a.high, true);
            return b.high;
        case 3:
        {
            a.tick (x, false);
            const float e = (0.4f + resonance) * 0.35f * a.band + a.low;
            c.tick (e, false);
            return e + 0.25f * c.high;
        }
        case 4:
        case 5:
        {
            a.tick (x, false);
            b.tick (mode == 4 ? a.low : a.high, false);
            const float e = (0.4f + resonance) * 0.35f * b.band + (mode == 4 ? b.low : b.high);
            c.tick (e, false);
            return e + 0.25f * c.high;
        }
        case 6:
            // Feedback lowers the ladder's low-frequency gain to 1 / (1 + k). At k = 4.2 the input
            // gain of 2.68 lifts it from 0.19 to about 0.52.
            return ladder (x, 1.0f + 0.4f * ladderK);
        case 7:
        {
            const float h = x - poles[0].lowpass (x);
            a.tick (x, false);
            return 0.4f * a.high + 0.6f * h + 0.6f * resonance * a.band;
        }
        case 8:
        case 15:
            return biquad[1].run (biquad[0].run (x));
        case 9:
        case 14:
            return biquad[0].run (x);
        case 10:
            a.tick (x, false);
            b.tick (a.low, false);
            return gain * b.low;
        case 11:
            a.tick (x, false);
            // Band peaks at 1 / k, so scaling by k holds the peak at unity whatever the resonance.
            b.tick (a.k * a.band, false);
            return b.k * b.band;
        case 12:
            a.tick (x, false);
            b.tick (x, false);
            return 0.7f * (a.k * a.band + b.k * b.band);
        case 13:
        {
            a.tick (x, false);
            const float y = x - a.k * a.band;
            b.tick (y, false);
            return y - b.k * b.band;
        }
        case 16:
            return scream (x, false);
        case 17:
            return scream (x, true);
        case 18:
        {
            // Divided out again after the cells, so drive sets how hard the states hit their limit
            // rather than the small-signal level.
            const float e = 0.3f * drive;
            a.tick (e * x, true);
            b.tick (e * x, true);
            const float s = 0.5f * gain * (a.k * a.band + 0.55f * b.k * b.band) / e;
            return 2.0f * softClip (s);
        }
        case 19:
            return rave (x);
        default:
            return x;
    }
}

float Model::ladder (float x, float inputGain) noexcept
{
    const float g = poles[0].alpha;
    const float k = ladderK;
    const float h = 1.0f - g;
    const float g2 = g * g;
    // What the four stored states alone add to the output, each weighted by the poles after it.
    // The total output is this plus g^4 * u, which gives the closed form for u. It assumes that
    // the poles share one alpha.
    const float sum = g2 * g * h * poles[0].z + g2 * h * poles[1].z + g * h * poles[2].z + h * poles[3].z;
    const float u = (inputGain * x - k * sum) / (1.0f + k * g2 * g2);
    float v = softClip (u);
    for (int i = 0; i < 4; ++i)
        v = poles[i].lowpass (v);
    return v;
}

float Model::scream (float x, bool highPass) noexcept
{
    auto& first = poles[0];
    auto& second = poles[1];
    auto& loop = poles[2];
    const float k = screamK;
    const float z1 = second.z;
    const float z2 = loop.z;
    const float lowIn = first.lowpass (x);
    const float in = highPass ? x - lowIn : lowIn;
    const float u = fastTanh (drive * screamA0 * (in + second.beta * z1 + loop.beta * z2));
    const float lowOut = second.lowpass (u);
    const float y = highPass ? u - lowOut : lowOut;
    // The loop pole's own trapezoidal step, written out because only its state is needed. It must
    // follow the output y, which it feeds back.
    const float v = (k * y - loop.z) * loop.alpha;
    loop.z += 2.0f * v;
    return y;
}

float Model::rave (float x) noexcept
{
    const float k = ladderK;
    // Feedback here comes from the previous sample's output, unlike the ladder's instant solution,
    // so last must be updated once per call.
    const float hp = last - poles[4].lowpass (last);
    float v = fastTanh (((1.0f + 0.5f * k) * x - k * hp) * drive) / drive;
    for (int i = 0; i < 4; ++i)
        v = poles[i].lowpass (v);
    last = v;
    return v;
}
} // namespace kfl
