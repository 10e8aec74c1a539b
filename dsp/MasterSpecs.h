#pragma once

#include <array>
#include <atomic>
#include <cmath>

namespace Brennic
{
/** One row of a settings table. */
struct ParamSpec
{
    enum Kind { continuous = 0, switchRow = 1, choice = 2, volumeDb = 3 };

    const char* id;
    const char* name;
    const char* group;
    int kind;
    float min;
    float max;
    float def;
    const char* unit;    // "Hz", "dB", "%", "ms", ":1", "vol" or ""
    const char* choices; // choice labels separated by '|', else ""
};

/** N values bound to a table of N rows. Every value stays finite and in its row's range;
    switch and choice rows hold whole numbers. version moves on every write. */
template <int N>
struct Settings
{
    explicit Settings (const ParamSpec* table) { bind (table); }

    /** Every value to its row's default; a fresh set has version 1. */
    void bind (const ParamSpec* table)
    {
        spec = table;
        version.store (0);
        for (int i = 0; i < N; ++i)
            values[(size_t) i] = spec[i].def;
        version.fetch_add (1);
    }

    /** Writes row i: a non-finite value becomes the default, then it is clamped, then
        rounded (halves away from zero) on switch and choice rows. */
    void set (int i, float v)
    {
        if (i < 0 || i >= N)
            return;
        const auto& row = spec[i];
        if (! std::isfinite (v))
            v = row.def;
        v = v < row.min ? row.min : (v > row.max ? row.max : v);
        if (row.kind == ParamSpec::switchRow || row.kind == ParamSpec::choice)
            v = std::round (v);
        values[(size_t) i] = v;
        version.fetch_add (1);
    }

    float operator[] (int i) const { return values[(size_t) i]; }

    const ParamSpec* spec = nullptr;
    std::array<float, (size_t) N> values {};
    std::atomic<int> version { 0 };
};
} // namespace Brennic

namespace Halvard
{
constexpr int kNumMasterSpecs = 71;

/** The 71 rows of a master section: crossfader and headphones (0..7, unused here), the
    dynamic EQ (8..50), compressor (51..57), drive (58..62), width (63..66), limiter (67..70). */
const Brennic::ParamSpec* masterSpecs();

using MasterSettings = Brennic::Settings<kNumMasterSpecs>;

/** The fader law: 0 below 0, (2v)^2 up to 0.5, then 0 dB rising to +25 dB at 1 and above. */
float trackVolumeGain (float v);
} // namespace Halvard
