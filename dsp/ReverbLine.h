#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace TesselSpace
{
/** A float that is NaN counts as 0; every setting passes through this before its clamp. */
inline float nanToZero (float x) noexcept { return x == x ? x : 0.0f; }

/** lo..hi, written so that a NaN gives lo rather than passing through. */
inline float clampRange (float x, float lo, float hi) noexcept { return x > lo ? (x < hi ? x : hi) : lo; }

/** coef(T): the one-pole coefficient of a glide with time constant T seconds at rate sr. */
inline float glideCoef (float seconds, float sr) noexcept
{
    const float samples = seconds * sr;
    return samples > 1.0f ? 1.0f - std::exp (-1.0f / samples) : 1.0f - std::exp (-1.0f);
}

/** A power-of-two float ring. Distance 1 is the sample written last. Its per-sample operations
    are forced inline: a voicing's tick makes dozens of reads, and a call each spills every
    register the tick holds. */
struct DelayLine
{
    std::vector<float> buffer;
    int mask = 0;
    int write = 0;

    /** Sizes the ring to hold n samples with room for interpolation; keeps storage that is big enough. */
    void allocate (int n)
    {
        int length = 8;
        if (n > 0)
        {
            length = 16;
            while (length <= n + 7)
                length *= 2;
        }
        buffer.assign ((size_t) length, 0.0f);
        mask = length - 1;
        write = 0;
    }

    void clear() noexcept
    {
        for (auto& s : buffer)
            s = 0.0f;
    }

    forcedinline void push (float v) noexcept
    {
        buffer[(size_t) write] = v;
        write = (write + 1) & mask;
    }

    forcedinline float at (int distance) const noexcept { return buffer[(size_t) ((write - distance) & mask)]; }

    /** A read distance split into whole samples and a fraction, clamped to 1..mask - 4. A
        tap that stays put keeps its split and skips this work. */
    struct Split
    {
        int whole = 1;
        float fraction = 0.0f;
    };

    forcedinline Split split (float d) const noexcept
    {
        d = d > 1.0f ? d : 1.0f;
        const float top = (float) (mask - 4);
        d = d < top ? d : top;
        const int i = (int) d;
        return { i, d - (float) i };
    }

    forcedinline float readSplit (Split s) const noexcept
    {
        const float a = at (s.whole);
        const float b = at (s.whole + 1);
        return a + (b - a) * s.fraction;
    }

    forcedinline float readLinear (float d) const noexcept { return readSplit (split (d)); }

    /** Four-point Catmull-Rom read at distance d, taken before this sample's write. */
    forcedinline float readCubic (float d) const noexcept
    {
        d = d > 2.0f ? d : 2.0f;
        const float top = (float) (mask - 4);
        d = d < top ? d : top;
        const int i = (int) d;
        const float t = d - (float) i;
        const float y0 = at (i - 1), y1 = at (i), y2 = at (i + 1), y3 = at (i + 2);
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        return ((c3 * t + c2) * t + c1) * t + y1;
    }

    /** All-pass on the line: w = x + g z is written, z - g w comes out. */
    forcedinline float allpass (float x, float distance, float g) noexcept { return allpassSplit (x, split (distance), g); }

    forcedinline float allpassSplit (float x, Split distance, float g) noexcept
    {
        const float z = readSplit (distance);
        const float w = x + g * z;
        push (w);
        return z - g * w;
    }
};

/** A parabolic approximation of sin (2 pi p) for p in 0..1. */
inline float sineApprox (float p) noexcept
{
    const float x = 2.0f * p - 1.0f;
    const float s = -4.0f * x * (1.0f - std::abs (x));
    return s + 0.225f * (s * std::abs (s) - s);
}

inline float wrapPhase (float p) noexcept { return p - std::floor (p); }

/** x (x^2 + 27) / (9 x^2 + 27) inside +-3, +-1 beyond. */
inline float limiter (float x) noexcept
{
    if (x <= -3.0f)
        return -1.0f;
    if (x >= 3.0f)
        return 1.0f;
    const float x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}

/** A biquad in transposed direct form II with a0 = 1. */
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0.0f; }

    /** Low-pass with alpha = sin w / qTwice (1.2 gives Q 0.6, 1.414 a Butterworth section). */
    void setLowPass (float freq, float sr, float qTwice) noexcept
    {
        const float w = 6.2831853f * freq / sr;
        const float cw = std::cos (w);
        const float alpha = std::sin (w) / qTwice;
        const float a0 = 1.0f + alpha;
        b0 = b2 = 0.5f * (1.0f - cw) / a0;
        b1 = (1.0f - cw) / a0;
        a1 = -2.0f * cw / a0;
        a2 = (1.0f - alpha) / a0;
    }

    void setHighPass (float freq, float sr, float qTwice) noexcept
    {
        const float w = 6.2831853f * freq / sr;
        const float cw = std::cos (w);
        const float alpha = std::sin (w) / qTwice;
        const float a0 = 1.0f + alpha;
        b0 = b2 = 0.5f * (1.0f + cw) / a0;
        b1 = -(1.0f + cw) / a0;
        a1 = -2.0f * cw / a0;
        a2 = (1.0f - alpha) / a0;
    }
};
} // namespace TesselSpace
