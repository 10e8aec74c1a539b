#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

namespace korvel::test
{
/** The response in dB at one frequency, from the impulse response of a one-sample filter:
    an impulse of 0.01 (inside the soft clips' linear range), n samples, a DFT in double. */
inline double responseDb (const std::function<float (float)>& tick, double frequency,
                          double sampleRate = 48000.0, int n = 8192)
{
    constexpr double amplitude = 0.01;
    const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    std::complex<double> sum;
    for (int i = 0; i < n; ++i)
    {
        const double y = tick (i == 0 ? static_cast<float> (amplitude) : 0.0f);
        sum += y * std::polar (1.0, -w * i);
    }
    return 20.0 * std::log10 (std::abs (sum) / amplitude);
}

inline std::vector<float> noiseSignal (int n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (static_cast<size_t> (n));
    for (auto& s : v)
        s = dist (rng);
    return v;
}
} // namespace korvel::test
