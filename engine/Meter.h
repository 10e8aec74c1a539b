#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

namespace korvel
{
/** Raises a peak meter the audio thread keeps: a store only when value is larger, so the
    editor's read-and-zero exchange loses nothing but what it read. */
inline void raisePeak (std::atomic<float>& meter, float value)
{
    if (value > meter.load (std::memory_order_relaxed))
        meter.store (value, std::memory_order_relaxed);
}

namespace meter
{
    // Four floats, rounding lane by lane like the float each stands for: the sums below come
    // out as FloatVectorOperations' add and addWithMultiply, and the largest magnitude as
    // AudioBuffer::getMagnitude's, in the same pass as the copy or sum.
    using Float4 = float __attribute__ ((vector_size (16)));
    using Int4 = int __attribute__ ((vector_size (16)));

    inline Float4 load (const float* p) noexcept
    {
        Float4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    inline void store (float* p, Float4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }
    inline Float4 magnitude (Float4 v) noexcept { return (Float4) ((Int4) v & 0x7fffffff); }
    inline Float4 larger (Float4 a, Float4 b) noexcept { return a > b ? a : b; }

    /** Runs step on n samples, four at a time and the last few one by one; returns the
        largest magnitude among the values it hands back. */
    template <typename Step>
    float run (int n, Step step) noexcept
    {
        Float4 peak {};
        int i = 0;
        for (; i + 4 <= n; i += 4)
            peak = larger (peak, step (i));
        float p = std::max (std::max (peak[0], peak[1]), std::max (peak[2], peak[3]));
        for (; i < n; ++i)
        {
            const float x = step.single (i);
            p = std::max (p, x < 0.0f ? -x : x);
        }
        return p;
    }
} // namespace meter

/** The largest magnitude of n samples: AudioBuffer::getMagnitude's value. */
inline float peakOf (const float* x, int n) noexcept
{
    struct Step
    {
        const float* x;
        meter::Float4 operator() (int i) const noexcept { return meter::magnitude (meter::load (x + i)); }
        float single (int i) const noexcept { return x[i]; }
    };
    return meter::run (n, Step { x });
}

/** dst = src over n samples; returns the largest magnitude written. */
inline float copyWithPeak (float* dst, const float* src, int n) noexcept
{
    struct Step
    {
        float* d;
        const float* s;
        meter::Float4 operator() (int i) const noexcept
        {
            const auto v = meter::load (s + i);
            meter::store (d + i, v);
            return meter::magnitude (v);
        }
        float single (int i) const noexcept { return d[i] = s[i]; }
    };
    return meter::run (n, Step { dst, src });
}

/** dst = a + b over n samples; returns the largest magnitude of the sums. */
inline float sumWithPeak (float* dst, const float* a, const float* b, int n) noexcept
{
    struct Step
    {
        float* d;
        const float* a;
        const float* b;
        meter::Float4 operator() (int i) const noexcept
        {
            const auto v = meter::load (a + i) + meter::load (b + i);
            meter::store (d + i, v);
            return meter::magnitude (v);
        }
        float single (int i) const noexcept { return d[i] = a[i] + b[i]; }
    };
    return meter::run (n, Step { dst, a, b });
}

/** dst += src over n samples; returns the largest magnitude of the sums. */
inline float addWithPeak (float* dst, const float* src, int n) noexcept
{
    return sumWithPeak (dst, dst, src, n);
}

/** dst += gain * src over n samples; returns the largest magnitude of src. */
inline float addScaledWithSourcePeak (float* dst, const float* src, float gain, int n) noexcept
{
    struct Step
    {
        float* d;
        const float* s;
        float g;
        meter::Float4 operator() (int i) const noexcept
        {
            const auto v = meter::load (s + i);
            meter::store (d + i, meter::load (d + i) + v * g);
            return meter::magnitude (v);
        }
        float single (int i) const noexcept
        {
            d[i] = d[i] + s[i] * g;
            return s[i];
        }
    };
    return meter::run (n, Step { dst, src, gain });
}
} // namespace korvel
