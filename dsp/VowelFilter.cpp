/*
 * Constant tables for the vowels: their names, the mode names and three formants per vowel, with
 * names and formants in the same vowel order.
 */
#include "VowelFilter.h"

#include <algorithm>

namespace korvel
{
const char* vowelName (int vowel)
{
    static constexpr const char* names[] = { "A", "E", "O", "U", "I" };
    return vowel >= 0 && vowel < 5 ? names[vowel] : "";
}

const char* vowelModeName (int mode)
{
    static constexpr const char* names[] = { "LOOP", "PING-PONG", "ONCE" };
    return mode >= 0 && mode < 3 ? names[mode] : "";
}
} // namespace korvel

namespace korvel::fx
{
const VowelFilter::Formant& VowelFilter::formant (int vowel, int formantIndex)
{
    // The rows must follow vowelName's order. Levels are relative to the first formant, which
    // stands at 0 dB.
    static constexpr Formant table[numVowels][numFormants] = {
        { { 730.0f, 0.0f, 90.0f }, { 1090.0f, -2.0f, 100.0f }, { 2440.0f, -8.0f, 130.0f } },  // A
        { { 530.0f, 0.0f, 70.0f }, { 1840.0f, -3.0f, 110.0f }, { 2480.0f, -7.0f, 130.0f } },  // E
        { { 570.0f, 0.0f, 70.0f }, { 840.0f, -3.0f, 90.0f }, { 2410.0f, -11.0f, 120.0f } },   // O
        { { 300.0f, 0.0f, 60.0f }, { 870.0f, -5.0f, 80.0f }, { 2240.0f, -13.0f, 140.0f } },   // U
        { { 270.0f, 0.0f, 60.0f }, { 2290.0f, -2.0f, 110.0f }, { 3010.0f, -5.0f, 130.0f } },  // I
    };
    return table[std::clamp (vowel, 0, numVowels - 1)][std::clamp (formantIndex, 0, numFormants - 1)];
}
} // namespace korvel::fx
