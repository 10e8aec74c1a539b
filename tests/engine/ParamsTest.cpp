/*
 * Checks the channel and master parameter tables, the law that turns a host's 0..1 value into a
 * plain one and back, the play head's position report and the values a new Engine holds. The tests
 * read the tables through chanParamInfo and masterParamInfo, and the law both directly and through
 * Engine::setChanNorm, which stores its result in the channel's atomics. Each test builds what it
 * needs, so they can run in any order.
 */
#include "engine/Engine.h"
#include "engine/Params.h"

#include <gtest/gtest.h>

using namespace korvel;

TEST (ParamsTest, TablesHoldEveryRowAndFallBackToRowZero)
{
    // Eight rows make index 8 the first one past the end; it gives row 0, as a negative index
    // does, so a caller gets a valid row for either.
    EXPECT_STREQ (chanParamInfo (8).id, "transpose");
    EXPECT_STREQ (chanParamInfo (-1).id, "transpose");
    EXPECT_STREQ (masterParamInfo (-1).id, "volume");
    EXPECT_STREQ (masterParamInfo (9).id, "volume");

    const char* chanIds[] = { "transpose", "octave", "volume", "pan", "mute", "solo", "on", "drums" };
    // The bound is the table's own count, so a row added there needs its id added to the array
    // here, in the same position.
    for (int i = 0; i < kNumChanParams; ++i)
        EXPECT_STREQ (chanParamInfo (i).id, chanIds[i]);
    const char* masterIds[] = { "volume", "pan", "mute", "tempo", "follow_daw", "low_velocity", "root_key", "chord_low", "midi_chord" };
    for (int i = 0; i < kNumMasterParams; ++i)
        EXPECT_STREQ (masterParamInfo (i).id, masterIds[i]);

    const auto& chordLow = masterParamInfo (mst::chordLow);
    EXPECT_STREQ (chordLow.name, "Chord Min Key");
    EXPECT_EQ (chordLow.max, 103.0f);
    EXPECT_EQ (chordLow.defaultValue, 36.0f);
    EXPECT_EQ (chordLow.kind, 1);
    EXPECT_STREQ (masterParamInfo (mst::lowVelocity).name, "Low Velocity Response");
    EXPECT_STREQ (masterParamInfo (mst::tempo).unit, "BPM");
    EXPECT_EQ (chanParamInfo (chan::volume).skew, 2.0f);
    EXPECT_EQ (chanParamInfo (chan::on).defaultValue, 1.0f);
}

TEST (ParamsTest, SetChanNormFollowsTheValueLaw)
{
    struct Case
    {
        int channel, index;
        float norm, expected;
    };
    // Volume has skew 2, so its norm goes through a square root before it is scaled to -60..6 dB.
    // Transpose and octave scale linearly and then round: 0.27 gives -24 + 48 * 0.27 = -11.04.
    const Case cases[] = {
        { 0, chan::volume, 0.5f, -60.0f + 66.0f * std::sqrt (0.5f) }, // about -13.3 dB
        { 1, chan::transpose, 0.5f, 0.0f },
        { 1, chan::transpose, 0.27f, -11.0f },                      // -11.04 rounds to -11
        { 2, chan::octave, 0.75f, 2.0f },                           // 1.5 rounds away from zero
        { 2, chan::octave, 0.25f, -2.0f },                          // -1.5 likewise
        { 3, chan::on, 0.5f, 1.0f },
        { 3, chan::on, 0.49f, 0.0f },
        { 4, chan::pan, 2.0f, 1.0f },                               // clamped
        { 9, chan::mute, 1.0f, 1.0f },                              // channel 9 is channel 7
    };

    Engine engine;
    for (const auto& c : cases)
    {
        engine.setChanNorm (c.channel, c.index, c.norm);
        EXPECT_NEAR (engine.channels[std::min (c.channel, 7)].params[c.index].load(), c.expected, 1.0e-4f)
            << "channel " << c.channel << " param " << c.index << " norm " << c.norm;
    }
    // Compares with a literal, so an error in the formula written into the table above cannot
    // hide.
    EXPECT_NEAR (engine.channels[0].params[chan::volume].load(), -13.33f, 0.01f);
}

TEST (ParamsTest, InverseLawIsClampedAndRoundTrips)
{
    const auto& volume = chanParamInfo (chan::volume);
    // Forward, 0.3 gives -60 + 66 * sqrt (0.3), about -23.85 dB; the inverse has to square the
    // proportion to get 0.3 back.
    EXPECT_NEAR (normFromPlain (volume, plainFromNorm (volume, 0.3f)), 0.3f, 1.0e-5f);
    EXPECT_EQ (normFromPlain (volume, 20.0f), 1.0f);
    EXPECT_EQ (normFromPlain (volume, -100.0f), 0.0f);
    EXPECT_NEAR (normFromPlain (masterParamInfo (mst::tempo), 140.0f), 0.5f, 1.0e-6f);
}

TEST (ParamsTest, PlayHeadReportsItsTransport)
{
    Engine::PlayHead head;
    head.transport.sampleRate = 48000.0;
    head.transport.bpm = 120.0;
    head.transport.ppq = 2.0;
    head.transport.barStartPpq = 0.0;
    head.transport.playing = true;
    head.transport.numerator = 7;
    head.transport.denominator = 8;

    auto pos = head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    // Two quarter notes at 120 BPM last 2 * 60 / 120 = 1 second.
    EXPECT_DOUBLE_EQ (*pos->getTimeInSeconds(), 1.0);
    EXPECT_EQ (*pos->getTimeInSamples(), 48000);
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_EQ (pos->getTimeSignature()->numerator, 7);
    EXPECT_EQ (pos->getTimeSignature()->denominator, 8);

    head.transport.bpm = 0.0; // reported as is, timed at 120
    pos = head.getPosition();
    EXPECT_EQ (*pos->getBpm(), 0.0);
    EXPECT_DOUBLE_EQ (*pos->getTimeInSeconds(), 1.0);

    head.transport.ppq = 0.0000001; // samples are truncated toward zero
    EXPECT_EQ (*head.getPosition()->getTimeInSamples(), 0);
}

TEST (ParamsTest, NewEngineStartsOnItsDefaults)
{
    Engine engine;
    for (auto& ch : engine.channels)
    {
        EXPECT_EQ (ch.params[chan::on].load(), 1.0f);
        EXPECT_EQ (ch.peakL.load(), 0.0f);
        EXPECT_EQ (ch.macros[0].value.load(), 0.5f);
    }
    EXPECT_EQ (engine.master[mst::tempo].load(), 120.0f);
    EXPECT_EQ (engine.master[mst::chordLow].load(), 36.0f);
    EXPECT_EQ (engine.chordPitchClass.load(), -1);
    EXPECT_EQ (engine.masterPeakL.load(), 0.0f);
    // The highest channel and note, so a fill that stops short of the end is noticed.
    EXPECT_EQ (engine.liveNoteMap[7][127], -1);
    EXPECT_EQ (engine.links.slots[0].key.load(), -1);
}
