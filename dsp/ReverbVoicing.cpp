/*
 * Holds the fixed tuning of the nine voicings and hands out the row for a requested one.
 */
#include "ReverbVoicing.h"

namespace TesselSpace
{
namespace
{
// The Voicing value is the row index, so the order must match the enum. Rows 0, 5 and 8 have zero
// lineMs and hold no lengths for Network: a length of 0 makes its loss gain 1, which is no decay.
constexpr VoiceRow kRows[9] = {
    // rtMin rtMax sizeMin sizeMax  lineMs 1..8                                     dScale dCoef lfoHz modMs dampBase erLevel outGain
    { 0.4f, 8.0f, 0.5f, 1.5f, { 0, 0, 0, 0, 0, 0, 0, 0 }, 1.0f, 0.75f, 1.0f, 0.5f, 1.0f, 0.0f, 1.0f },
    { 0.6f, 12.0f, 0.5f, 1.6f, { 29.3f, 33.7f, 38.9f, 43.1f, 49.7f, 55.3f, 61.9f, 68.3f }, 1.0f, 0.72f, 0.55f, 0.45f, 0.75f, 0.12f, 0.48f },
    { 0.15f, 2.5f, 0.5f, 1.8f, { 7.3f, 9.1f, 11.3f, 13.7f, 15.1f, 17.9f, 19.3f, 23.1f }, 0.55f, 0.65f, 0.8f, 0.15f, 0.8f, 0.4f, 0.53f },
    { 0.3f, 4.5f, 0.5f, 1.6f, { 13.1f, 16.7f, 19.9f, 23.3f, 26.9f, 29.7f, 33.1f, 37.3f }, 0.75f, 0.75f, 0.6f, 0.25f, 1.0f, 0.25f, 0.5f },
    { 2.0f, 25.0f, 0.6f, 1.6f, { 47.3f, 55.9f, 63.1f, 71.7f, 81.3f, 89.9f, 97.1f, 107.3f }, 1.4f, 0.75f, 0.3f, 0.8f, 0.65f, 0.1f, 0.52f },
    { 0.6f, 6.0f, 0.7f, 1.3f, { 0, 0, 0, 0, 0, 0, 0, 0 }, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.05f },
    { 0.4f, 10.0f, 0.4f, 1.4f, { 31.1f, 35.9f, 41.3f, 46.7f, 51.1f, 58.3f, 63.7f, 71.9f }, 0.9f, 0.6f, 1.1f, 1.2f, 0.6f, 0.1f, 0.62f },
    { 1.2f, 14.0f, 0.7f, 1.6f, { 29.3f, 33.7f, 38.9f, 43.1f, 49.7f, 55.3f, 61.9f, 68.3f }, 1.0f, 0.75f, 0.4f, 0.6f, 0.8f, 0.0f, 0.39f },
    { 1.0f, 40.0f, 0.5f, 1.5f, { 0, 0, 0, 0, 0, 0, 0, 0 }, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.8f },
};
} // namespace

// Clamps before indexing, so a cast value of 12 yields row 8 and -1 yields row 0. The reference is
// to static data and stays valid.
const VoiceRow& voiceSpec (Voicing v) noexcept
{
    return kRows[clampVoicing (static_cast<int> (v))];
}
} // namespace TesselSpace
