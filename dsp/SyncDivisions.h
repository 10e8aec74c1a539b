#pragma once

#include <array>

namespace orrery
{
/** A tempo division: its name and its length in quarter notes (a bar counts as four). */
struct SyncDivision
{
    const char* name;
    float beats;
};

/** The divisions of the trance gate's and the vowel sequencer's Rate, longest first. */
inline constexpr std::array<SyncDivision, 16> syncDivisions { {
    { "4 bars", 16.0f },
    { "2 bars", 8.0f },
    { "1 bar", 4.0f },
    { "1/2 dotted", 3.0f },
    { "1/2", 2.0f },
    { "1/2 triplet", 4.0f / 3.0f },
    { "1/4", 1.0f },
    { "1/4 dotted", 1.5f },
    { "1/4 triplet", 2.0f / 3.0f },
    { "1/8", 0.5f },
    { "1/8 dotted", 0.75f },
    { "1/8 triplet", 1.0f / 3.0f },
    { "1/16", 0.25f },
    { "1/16 dotted", 0.375f },
    { "1/16 triplet", 1.0f / 6.0f },
    { "1/32", 0.125f },
} };
} // namespace orrery
