#pragma once

namespace korvel
{
/** "A", "E", "O", "U", "I" for vowels 0..4; "" outside. */
const char* vowelName (int vowel);

/** "LOOP", "PING-PONG", "ONCE" for modes 0..2; "" outside. */
const char* vowelModeName (int mode);
} // namespace korvel

namespace korvel::fx
{
/** The formant table of the vowel sequencer and its filter cell. */
struct VowelFilter
{
    struct Formant
    {
        float frequency; // Hz
        float levelDb;
        float bandwidth; // Hz
    };

    static constexpr int numVowels = 5;
    static constexpr int numFormants = 3;

    /** Formant f (0..2) of vowel v (0..4), both clamped into range. */
    static const Formant& formant (int vowel, int formantIndex);

    /** A trapezoidal state-variable filter step; its output is the unity-peak band-pass. */
    struct Cell
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f;
        float ic1eq = 0.0f, ic2eq = 0.0f;

        float process (float x) noexcept
        {
            const float u = x - ic2eq;
            const float band = a1 * ic1eq + a2 * u;
            const float low = ic2eq + a2 * ic1eq + a3 * u;
            ic1eq = 2.0f * band - ic1eq;
            ic2eq = 2.0f * low - ic2eq;
            return k * band;
        }
    };
};
} // namespace korvel::fx
