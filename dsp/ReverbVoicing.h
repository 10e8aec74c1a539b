#pragma once

#include <array>

namespace TesselSpace
{
/** What the Reverb node asks of the engine; out-of-range values are clamped where used. */
struct ReverbSettings
{
    int voicing = 0;          // 0..8
    float size = 0.5f;        // 0..1
    float decay = 0.5f;       // 0..1, within the voicing's decay range
    float damp = 0.5f;        // 0..1
    float preDelayMs = 10.0f; // 0..250
    float erOffset = 0.0f;    // added to the voicing's early-reflection level
    float erSize = 0.5f;      // 0..1, spread of the early reflections
    float tilt = 0.0f;        // -1..1, +-6 dB
    float diffusion = 0.6f;   // 0..1
    float modulation = 0.25f; // 0..1
};

enum class Voicing { plate, hall, room, chamber, cathedral, spring, vintage, shimmer, greyhole };

/** One voicing's row: decay and size ranges, network tuning, early level and output gain. */
struct VoiceRow
{
    float rtMin, rtMax, sizeMin, sizeMax;
    std::array<float, 8> lineMs;
    float diffuserScale, diffuserCoef, lfoHz, modMs, dampBase, erLevel, outGain;
};

const VoiceRow& voiceSpec (Voicing v) noexcept;

/** The voicing clamped to 0..8, for every table lookup. */
inline int clampVoicing (int v) noexcept { return v < 0 ? 0 : (v > 8 ? 8 : v); }

inline const VoiceRow& voiceSpec (int v) noexcept { return voiceSpec (static_cast<Voicing> (clampVoicing (v))); }

/** The values every body derives from the settings and its row. */
struct BodyValues
{
    float sizeScale = 1.0f;
    float rt60 = 1.0f;
    float hfRatio = 1.0f;
    float modScale = 1.0f;
};
} // namespace TesselSpace
