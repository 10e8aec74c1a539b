/*
 * Holds the constant table that gives each master setting its id, label, group, kind, range,
 * default, unit and choice labels, plus the curve that turns a fader position into a linear gain.
 * A MasterSettings object is bound to the table: bind copies the defaults and set uses a row's
 * range and kind to clamp and round. The position of a row is its index in the settings, and the
 * effects address rows by number, so inserting or reordering rows redirects those reads. The bind
 * step copies defaults unchecked, so a default must already lie in its range and be whole on
 * switch and choice rows.
 */
#include "MasterSpecs.h"

namespace Halvard
{
namespace
{
    // Rows 0 to 7 describe controls this system does not have; nothing reads them.
    constexpr Brennic::ParamSpec kMasterSpecs[kNumMasterSpecs] = {
        { "crossfader", "Crossfader", "Mixer", 0, 0.0f, 1.0f, 0.5f, "", "" }, // 0
        { "curve", "Crossfader Curve", "Mixer", 2, 0.0f, 2.0f, 0.0f, "", "Smooth|Full|Cut" }, // 1
        { "decks", "Decks", "Mixer", 2, 0.0f, 1.0f, 0.0f, "", "2|4" }, // 2
        { "volume", "Master", "Mixer", 3, -60.0f, 12.0f, 0.0f, "dB", "" }, // 3
        { "pads", "Pads", "Mixer", 3, -60.0f, 12.0f, 0.0f, "dB", "" }, // 4
        { "phonesMix", "Headphones Mix", "Headphones", 0, 0.0f, 1.0f, 0.5f, "", "" }, // 5
        { "phonesLevel", "Headphones Level", "Headphones", 3, -60.0f, 12.0f, 0.0f, "dB", "" }, // 6
        { "phonesSplit", "Split Cue", "Headphones", 1, 0.0f, 1.0f, 0.0f, "", "" }, // 7
        { "duck", "Dynamic EQ", "Dynamic EQ", 1, 0.0f, 1.0f, 1.0f, "", "" }, // 8
        { "b1On", "Point 1 On", "Dynamic EQ", 1, 0.0f, 1.0f, 1.0f, "", "" }, // 9
        { "b1Freq", "Point 1 Freq", "Dynamic EQ", 0, 60.0f, 12000.0f, 450.0f, "Hz", "" }, // 10
        { "b1Q", "Point 1 Q", "Dynamic EQ", 0, 0.3f, 6.0f, 1.2f, "", "" }, // 11
        { "b1Gain", "Point 1 Gain", "Dynamic EQ", 0, 0.0f, 1.0f, 0.5f, "vol", "" }, // 12
        { "b1Duck", "Point 1 Duck", "Dynamic EQ", 0, 0.0f, 1.0f, 0.4207f, "vol", "" }, // 13
        { "b1Thresh", "Point 1 Threshold", "Dynamic EQ", 0, -70.0f, 0.0f, -40.0f, "dB", "" }, // 14
        { "b1Ratio", "Point 1 Ratio", "Dynamic EQ", 0, 1.0f, 10.0f, 2.5f, ":1", "" }, // 15
        { "b1Attack", "Point 1 Attack", "Dynamic EQ", 0, 1.0f, 200.0f, 15.0f, "ms", "" }, // 16
        { "b1Release", "Point 1 Release", "Dynamic EQ", 0, 20.0f, 2000.0f, 300.0f, "ms", "" }, // 17
        { "b2On", "Point 2 On", "Dynamic EQ", 1, 0.0f, 1.0f, 1.0f, "", "" }, // 18
        { "b2Freq", "Point 2 Freq", "Dynamic EQ", 0, 60.0f, 12000.0f, 2600.0f, "Hz", "" }, // 19
        { "b2Q", "Point 2 Q", "Dynamic EQ", 0, 0.3f, 6.0f, 1.4f, "", "" }, // 20
        { "b2Gain", "Point 2 Gain", "Dynamic EQ", 0, 0.0f, 1.0f, 0.5f, "vol", "" }, // 21
        { "b2Duck", "Point 2 Duck", "Dynamic EQ", 0, 0.0f, 1.0f, 0.3749f, "vol", "" }, // 22
        { "b2Thresh", "Point 2 Threshold", "Dynamic EQ", 0, -70.0f, 0.0f, -42.0f, "dB", "" }, // 23
        { "b2Ratio", "Point 2 Ratio", "Dynamic EQ", 0, 1.0f, 10.0f, 2.5f, ":1", "" }, // 24
        { "b2Attack", "Point 2 Attack", "Dynamic EQ", 0, 1.0f, 200.0f, 10.0f, "ms", "" }, // 25
        { "b2Release", "Point 2 Release", "Dynamic EQ", 0, 20.0f, 2000.0f, 250.0f, "ms", "" }, // 26
        { "b3On", "Point 3 On", "Dynamic EQ", 1, 0.0f, 1.0f, 1.0f, "", "" }, // 27
        { "b3Freq", "Point 3 Freq", "Dynamic EQ", 0, 60.0f, 12000.0f, 1100.0f, "Hz", "" }, // 28
        { "b3Q", "Point 3 Q", "Dynamic EQ", 0, 0.3f, 6.0f, 1.2f, "", "" }, // 29
        { "b3Gain", "Point 3 Gain", "Dynamic EQ", 0, 0.0f, 1.0f, 0.5f, "vol", "" }, // 30
        { "b3Duck", "Point 3 Duck", "Dynamic EQ", 0, 0.0f, 1.0f, 0.5f, "vol", "" }, // 31
        { "b3Thresh", "Point 3 Threshold", "Dynamic EQ", 0, -70.0f, 0.0f, -40.0f, "dB", "" }, // 32
        { "b3Ratio", "Point 3 Ratio", "Dynamic EQ", 0, 1.0f, 10.0f, 2.5f, ":1", "" }, // 33
        { "b3Attack", "Point 3 Attack", "Dynamic EQ", 0, 1.0f, 200.0f, 12.0f, "ms", "" }, // 34
        { "b3Release", "Point 3 Release", "Dynamic EQ", 0, 20.0f, 2000.0f, 280.0f, "ms", "" }, // 35
        { "b4On", "Point 4 On", "Dynamic EQ", 1, 0.0f, 1.0f, 1.0f, "", "" }, // 36
        { "b4Freq", "Point 4 Freq", "Dynamic EQ", 0, 60.0f, 12000.0f, 6000.0f, "Hz", "" }, // 37
        { "b4Q", "Point 4 Q", "Dynamic EQ", 0, 0.3f, 6.0f, 1.4f, "", "" }, // 38
        { "b4Gain", "Point 4 Gain", "Dynamic EQ", 0, 0.0f, 1.0f, 0.5f, "vol", "" }, // 39
        { "b4Duck", "Point 4 Duck", "Dynamic EQ", 0, 0.0f, 1.0f, 0.5f, "vol", "" }, // 40
        { "b4Thresh", "Point 4 Threshold", "Dynamic EQ", 0, -70.0f, 0.0f, -44.0f, "dB", "" }, // 41
        { "b4Ratio", "Point 4 Ratio", "Dynamic EQ", 0, 1.0f, 10.0f, 2.5f, ":1", "" }, // 42
        { "b4Attack", "Point 4 Attack", "Dynamic EQ", 0, 1.0f, 200.0f, 8.0f, "ms", "" }, // 43
        { "b4Release", "Point 4 Release", "Dynamic EQ", 0, 20.0f, 2000.0f, 220.0f, "ms", "" }, // 44
        { "lvOn", "Level On", "Dynamic EQ", 1, 0.0f, 1.0f, 1.0f, "", "" }, // 45
        { "lvDepth", "Level Depth", "Dynamic EQ", 0, 0.0f, 30.0f, 0.0f, "dB", "" }, // 46
        { "lvThresh", "Level Threshold", "Dynamic EQ", 0, -70.0f, 0.0f, -40.0f, "dB", "" }, // 47
        { "lvRatio", "Level Ratio", "Dynamic EQ", 0, 1.0f, 10.0f, 2.0f, ":1", "" }, // 48
        { "lvAttack", "Level Attack", "Dynamic EQ", 0, 1.0f, 200.0f, 20.0f, "ms", "" }, // 49
        { "lvRelease", "Level Release", "Dynamic EQ", 0, 20.0f, 3000.0f, 600.0f, "ms", "" }, // 50
        { "compOn", "Compressor", "Compressor", 1, 0.0f, 1.0f, 0.0f, "", "" }, // 51
        { "compThresh", "Comp Threshold", "Compressor", 0, -40.0f, 0.0f, -12.0f, "dB", "" }, // 52
        { "compRatio", "Comp Ratio", "Compressor", 0, 1.0f, 20.0f, 3.0f, ":1", "" }, // 53
        { "compAttack", "Comp Attack", "Compressor", 0, 0.1f, 100.0f, 10.0f, "ms", "" }, // 54
        { "compRelease", "Comp Release", "Compressor", 0, 10.0f, 2000.0f, 150.0f, "ms", "" }, // 55
        { "compKnee", "Comp Knee", "Compressor", 0, 0.0f, 18.0f, 6.0f, "dB", "" }, // 56
        { "compMakeup", "Comp Makeup", "Compressor", 0, 0.0f, 24.0f, 0.0f, "dB", "" }, // 57
        { "driveOn", "Drive", "Drive", 1, 0.0f, 1.0f, 0.0f, "", "" }, // 58
        { "drive", "Drive Amount", "Drive", 0, 0.0f, 24.0f, 6.0f, "dB", "" }, // 59
        { "driveTone", "Drive Tone", "Drive", 0, -100.0f, 100.0f, 0.0f, "%", "" }, // 60
        { "driveMix", "Drive Mix", "Drive", 0, 0.0f, 100.0f, 100.0f, "%", "" }, // 61
        { "driveOut", "Drive Output", "Drive", 0, -12.0f, 12.0f, 0.0f, "dB", "" }, // 62
        { "widthOn", "Stereo Width", "Width", 1, 0.0f, 1.0f, 0.0f, "", "" }, // 63
        { "width", "Width", "Width", 0, 0.0f, 200.0f, 130.0f, "%", "" }, // 64
        { "widthBass", "Width Bass Mono", "Width", 0, 20.0f, 500.0f, 120.0f, "Hz", "" }, // 65
        { "widthOut", "Width Output", "Width", 0, -12.0f, 12.0f, 0.0f, "dB", "" }, // 66
        { "limOn", "Limiter", "Limiter", 1, 0.0f, 1.0f, 1.0f, "", "" }, // 67
        { "limGain", "Limiter Gain", "Limiter", 0, -24.0f, 24.0f, 0.0f, "dB", "" }, // 68
        { "limCeiling", "Limiter Ceiling", "Limiter", 0, -12.0f, 0.0f, -1.0f, "dB", "" }, // 69
        { "limRelease", "Limiter Release", "Limiter", 0, 10.0f, 1000.0f, 200.0f, "ms", "" }, // 70
    };
} // namespace

// The pointer refers to constant static storage, so it stays valid for the whole run and callers
// have nothing to free, which lets a settings object keep it as its spec. It carries no length:
// the bound is kNumMasterSpecs, and Settings relies on its N matching that count. Row 69, for
// example, gives the limiter ceiling a range of -12 to 0 dB and a default of -1 dB.
const Brennic::ParamSpec* masterSpecs() { return kMasterSpecs; }

// Works in two pieces that meet at v = 0.5, where the square gives 1 and the exponential gives
// 10^0 = 1, so the gain does not jump there. Changing the constants of one piece alone would put a
// step in the fader's travel. The result is a linear factor to multiply samples by, not decibels:
// 0.25 gives 0.25 (about -12 dB) and 1 gives about 17.8 (+25 dB).
float trackVolumeGain (float v)
{
    // The negated test matters: a comparison with NaN is false, so a plain v < 0 would let NaN
    // through the later tests and into pow. Zero itself passes on and the square returns 0.
    if (! (v >= 0.0f)) // NaN too
        return 0.0f;
    // Squaring fades to true silence at the bottom, which a decibel law cannot reach. At v = 0.1
    // the factor is 0.2 * 0.2 = 0.04, about -28 dB.
    if (v < 0.5f)
        return (2.0f * v) * (2.0f * v);
    // Without this cap the exponential would keep growing: v = 2 would mean +75 dB, a factor of
    // about 5600. Positive infinity also ends up at 1 here.
    if (v > 1.0f)
        v = 1.0f;
    // The inner product is the level in decibels, and the factor 0.05 is the division by 20 for an
    // amplitude. At v = 0.75 that is 25 * 0.25 * 2 = 12.5 dB, so 10^0.625, about 4.2.
    return std::pow (10.0f, ((25.0f * (v - 0.5f)) * 2.0f) * 0.05f);
}
} // namespace Halvard
