#pragma once

#include "MasterSpecs.h"

#include <array>
#include <atomic>
#include <vector>

namespace Halvard
{
/** The master Drive, Stereo Width and Limiter. Each operation reads its rows of the settings
    at every call and glides its gains linearly across the block from the previous call's
    targets (snap: start at the targets). The master chain's crossfade and metering state
    lives here too, so that reset clears it with the rest. */
class MasterEffects
{
public:
    MasterEffects();

    /** Allocates the work buffers (max (blockSize, 64) samples), then resets; the next call snaps. */
    void prepare (double rate, int blockSize);
    /** Clears the running state and the meters; the previous targets are kept. */
    void reset();

    /** Tanh saturation with a tone tilt around 800 Hz, mix and output (rows 59..62). */
    void drive (float* left, float* right, int n, const MasterSettings& s, bool snap);
    /** Mid/side width with a bass-mono high-pass on the side signal (rows 64..66). */
    void widen (float* left, float* right, int n, const MasterSettings& s, bool snap);
    /** Instant-attack peak limiter with a 20 ms hold (rows 68..70). */
    void limit (float* left, float* right, int n, const MasterSettings& s, bool snap);

    static constexpr int kScopeSize = 512;

    double sampleRate = 48000.0;

    // The master chain's section flags and the dry copy for its crossfades.
    bool driveActive = false;
    bool widthActive = false;
    bool limiterActive = true;
    std::vector<float> workLeft, workRight;

    float prevDriveK = 0.3f;
    float prevLowGain = 1.0f, prevHighGain = 1.0f;
    float prevMix = 1.0f;
    float prevDriveOut = 1.0f;
    float toneCoefficient = 0.1f;
    std::array<float, 2> toneState {};

    float prevWidth = 1.0f, prevWidthOut = 1.0f;
    float bassHz = 0.0f; // what the high-pass is designed for; 0: none
    float hpB0 = 1.0f, hpB1 = 0.0f, hpB2 = 0.0f, hpA1 = 0.0f, hpA2 = 0.0f;
    std::array<float, 2> hpState {};

    // Stereo metering of the width window, written by the master chain.
    double corrLR = 0.0, corrLL = 0.0, corrRR = 0.0;
    std::atomic<float> correlation { 1.0f };
    std::array<std::atomic<float>, kScopeSize> scopeMid {}, scopeSide {};
    std::atomic<int> scopeIndex { 0 };
    int scopeCount = 0;

    float prevInGain = 1.0f, prevCeiling = 1.0f;
    float limGain = 1.0f;
    int holdCount = 0;
    float reductionDb = 0.0f;

    // Peak holds the editor empties by exchange (0, 0 and -100).
    std::atomic<float> driveMeter { 0.0f };
    std::atomic<float> reductionPeak { 0.0f };
    std::atomic<float> levelPeak { -100.0f };

    MasterSettings settings;
    std::array<float, 6> pushedParams; // the insert parameters last written into settings
    bool snapNext = true;
};
} // namespace Halvard
