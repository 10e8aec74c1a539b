/*
 * Checks when and where the pattern sequencer sends notes. The first tests call the timing rules
 * directly: bar length, play region, swing and grid. The fixture tests then store patterns with
 * set, render blocks from hand-made transports and compare the MIDI with exact sample positions.
 * Sequencer keeps its state between blocks, such as scheduled note-offs, the playing slot and the
 * position it expects next, so a test has to advance ppq by exactly one block length unless it
 * wants a jump. The last test goes through the host's prepare to check what is reset and reserved.
 */
#include "engine/Sequencer.h"
#include "support/OfflineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <string>
#include <vector>

namespace korvel::seq
{
namespace
{
    // 120 BPM at 48 kHz: 24000 samples to the quarter note.
    constexpr double kPps = 1.0 / 24000.0;
    constexpr int kBlock = 480; // 0.02 quarter notes
    // There are 96 ticks to the quarter note, so one tick is 250 samples here and tick 12 falls on
    // sample 3000.
    constexpr double kTick = 1.0 / kTicksPerQuarter;

    struct Hit
    {
        double ppq = 0.0;
        int channel = 0; // MIDI channel as sent, 1..16
        int key = 0;
        int velocity = 0; // 0 for a note-off
        int sample = 0;   // inside its block
    };

    // Only these four fields are set. Sample positions worked out with kPps hold as long as the
    // remaining defaults amount to 120 BPM at 48 kHz.
    Transport at (double ppq, bool playing = true, int numerator = 4, int denominator = 4)
    {
        Transport t;
        t.ppq = ppq;
        t.playing = playing;
        t.numerator = numerator;
        t.denominator = denominator;
        return t;
    }

    // The default loop end of 384 is one bar of 4/4, so a pattern of two bars repeats its first
    // one. Passing 0 plays the whole pattern.
    Pattern pattern (std::vector<Note> notes, int loopEnd = 384)
    {
        Pattern p;
        p.notes = std::move (notes);
        p.loopEnd = loopEnd;
        return p;
    }

    std::vector<Hit> onsOf (const std::vector<Hit>& hits, int key)
    {
        std::vector<Hit> r;
        for (const auto& h : hits)
            if (h.velocity > 0 && h.key == key)
                r.push_back (h);
        return r;
    }

    /** Every key struck on each of the first 16 ticks: one channel alone fills a 4096-sample block's
        event list with 2048 note-ons and their 2048 note-offs. */
    Pattern fullBlock()
    {
        // Index 300, for example, gives tick 2 and key 44. The last notes start at tick 15 and end
        // at tick 16, which is sample 4000, so the note-offs still fall inside 4096 samples.
        Pattern p;
        for (int i = 0; i < kMaxNotes; ++i)
            p.notes.push_back ({ i / 128, 1, i % 128, 100 });
        return p;
    }

    /** Plays hits in order and names what went wrong: a note-on of a sounding key, a note-off of
        a silent one, or keys still sounding at the end; empty when every note-on got its note-off. */
    std::string soundingAfter (const std::vector<Hit>& hits)
    {
        std::string faults;
        bool down[16][128] = {};
        for (const auto& h : hits)
        {
            // An event that asks for the state the key is already in is a fault. The state is
            // updated even then, so one bad event is named once and does not make the following
            // ones look wrong.
            bool& d = down[h.channel - 1][h.key];
            if ((h.velocity > 0) == d)
                faults += (d ? "on " : "off ") + std::to_string (h.channel) + ":" + std::to_string (h.key) + " at "
                          + std::to_string (h.ppq) + "; ";
            d = h.velocity > 0;
        }
        for (int c = 0; c < 16; ++c)
            for (int k = 0; k < 128; ++k)
                if (down[c][k])
                    faults += "hangs " + std::to_string (c + 1) + ":" + std::to_string (k) + "; ";
        return faults;
    }

    // The sequencer lives as long as the test, so successive block calls form one performance.
    // Tests with several cases replace seq at the start of a case, which drops sounding notes,
    // slots and positions left by the one before.
    class SequencerTest : public ::testing::Test
    {
    protected:
        SequencerTest() { out.ensureSize (32768); }

        /** Renders one block and returns its MIDI with transport positions. */
        std::vector<Hit> block (const Transport& t, int n = kBlock)
        {
            // The same buffer serves each call, so the hits are copied out with their song
            // position before the next render overwrites it.
            seq->render (out, t, n);
            std::vector<Hit> hits;
            for (const auto meta : out)
            {
                const auto m = meta.getMessage();
                EXPECT_TRUE (m.isNoteOnOrOff());
                hits.push_back ({ t.ppq + meta.samplePosition * kPps, m.getChannel(), m.getNoteNumber(),
                                  m.isNoteOn() ? (int) m.getVelocity() : 0, meta.samplePosition });
            }
            return hits;
        }

        /** Plays on without a jump from `from` until `to`, block by block. */
        std::vector<Hit> run (double from, double to, int numerator = 4, int denominator = 4)
        {
            std::vector<Hit> all;
            for (int i = 0;; ++i)
            {
                // The position is multiplied out from the start instead of summed up, so rounding
                // errors do not build up and look like a host jump. The small margin below keeps a
                // rounded position just short of the end from starting one block too many.
                const double ppq = from + i * kBlock * kPps;
                if (ppq >= to - 1.0e-9)
                    break;
                auto hits = block (at (ppq, true, numerator, denominator));
                all.insert (all.end(), hits.begin(), hits.end());
            }
            return all;
        }

        std::unique_ptr<Sequencer> seq = std::make_unique<Sequencer>();
        juce::MidiBuffer out;
    };
} // namespace

// A bar is numerator * 384 / denominator ticks: 7/8 gives 336 and 5/16 gives 120. The pattern's
// own signature wins when ownSig is set, otherwise the host's is used. Bad values are replaced one
// at a time, so the other half of the signature is kept.
TEST (SequencerRules, BarTicksFollowOwnOrHostSignature)
{
    struct Case
    {
        bool ownSig;
        int numerator, denominator, hostNumerator, hostDenominator, bars;
        int barTicks, patternTicks;
    };
    const Case cases[] = {
        { false, 4, 4, 4, 4, 2, 384, 768 },
        { false, 4, 4, 3, 4, 1, 288, 288 },
        { false, 4, 4, 7, 8, 4, 336, 1344 },
        { false, 4, 4, 4, 32, 2, 384, 768 }, // unknown host denominator counts as 4
        { false, 4, 4, 40, 4, 1, 3072, 3072 }, // host numerator clamped to 32
        { true, 3, 4, 4, 4, 2, 288, 576 },
        { true, 6, 8, 4, 4, 1, 288, 288 },
        { true, 5, 16, 4, 4, 1, 120, 120 },
        { true, 0, 4, 4, 4, 1, 384, 384 },   // a bad own numerator counts as 4
        { true, 4, 3, 7, 8, 1, 384, 384 },   // a bad own denominator counts as 4
        { true, 1, 1, 4, 4, 1, 384, 384 },
    };
    for (const auto& c : cases)
    {
        Pattern p;
        p.ownSig = c.ownSig;
        p.numerator = c.numerator;
        p.denominator = c.denominator;
        p.bars = c.bars;
        SCOPED_TRACE (testing::Message() << c.numerator << "/" << c.denominator << " own " << c.ownSig
                                         << " host " << c.hostNumerator << "/" << c.hostDenominator);
        EXPECT_EQ (barTicks (p, c.hostNumerator, c.hostDenominator), c.barTicks);
        EXPECT_EQ (patternTicks (p, c.hostNumerator, c.hostDenominator), c.patternTicks);
    }
}

// The pattern here is two bars of 4/4, 768 ticks. The loop end is settled first: under 12 or past
// the pattern, it becomes the pattern's end. Then the start is limited to between 0 and 12 ticks
// before the end, so 500..300 becomes 288..300 and a region cannot be empty.
TEST (SequencerRules, PlayRegionClampsTheLoop)
{
    struct Case
    {
        int loopStart, loopEnd;
        int start, end;
    };
    const Case cases[] = {
        { 0, 384, 0, 384 },      // the default loop plays the first of two bars
        { 0, 0, 0, 768 },        // no loop end: the whole pattern
        { 0, 2000, 0, 768 },     // a loop end past the pattern: the whole pattern
        { 96, 192, 96, 192 },
        { 380, 384, 372, 384 },  // the start moves back to leave 12 ticks
        { 0, 8, 0, 768 },        // under 12 ticks: the whole pattern
        { 500, 300, 288, 300 },
        { -50, 200, 0, 200 },
    };
    for (const auto& c : cases)
    {
        Pattern p;
        p.loopStart = c.loopStart;
        p.loopEnd = c.loopEnd;
        const auto r = playRegion (p, 4, 4);
        EXPECT_EQ (r.start, c.start) << c.loopStart << ".." << c.loopEnd;
        EXPECT_EQ (r.end, c.end) << c.loopStart << ".." << c.loopEnd;
    }
}

// Swing works on pairs of sixteenths, 48 ticks long, and moves the middle of the pair to swing
// percent of it. At 75 the middle goes from 24 to 36: the first half is stretched, 12 becoming 18,
// and the second is squeezed, 36 becoming 42. The pair's ends stay in place, so bar lines are not
// moved.
TEST (SequencerRules, SwingDelaysEverySecondSixteenth)
{
    struct Case
    {
        int swing, regionEnd;
        double tick, swung;
    };
    const Case cases[] = {
        { 75, 768, 0, 0 },     { 75, 768, 12, 18 },   { 75, 768, 24, 36 },  { 75, 768, 36, 42 },
        { 75, 768, 48, 48 },   { 75, 768, 72, 84 },   { 62, 768, 24, 29.76 }, { 62, 768, 12, 14.88 },
        { 50, 768, 24, 24 },   { 40, 768, 24, 24 },   { 90, 768, 24, 36 },  // clamped to 50..75
        { 75, 384, 360, 372 }, // the pair 336..384 ends on the region's end: swung
        { 75, 380, 360, 360 }, // the pair 336..384 runs past the region: straight
        { 75, 768, 768, 768 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (swungTick (c.tick, c.swing, c.regionEnd), c.swung, 1.0e-9)
            << "swing " << c.swing << " tick " << c.tick << " end " << c.regionEnd;
    // The delay of the pair's middle alone: 48 * 0.62 = 29.76, which is 5.76 later than the
    // straight 24.
    EXPECT_NEAR (swingTicks (62), 5.76, 1.0e-9);
}

// Four straight values come first, then three triplet ones at two thirds of a straight length: 32
// from 48, 16 from 24 and 4 from 6. A name index outside the table takes the nearest end, so -3
// gives the first and 9 the last.
TEST (SequencerRules, GridTable)
{
    const int ticks[] = { 48, 24, 12, 6, 32, 16, 4 };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (gridTicks (i), ticks[i]);
    EXPECT_STREQ (gridName (1), "1/16");
    EXPECT_STREQ (gridName (-3), "1/8");
    EXPECT_STREQ (gridName (9), "1/64T");
}

// Each case renders a single block from position 0, so an expected sample is simply the swung tick
// times 250. Events are compared as a complete list in order, which also catches extra notes and
// note-offs placed after note-ons.
TEST_F (SequencerTest, RulesInOneLargeBlock)
{
    using Events = std::vector<std::tuple<int, int, int>>; // (sample, key, velocity) at 120 BPM, 48 kHz
    const auto with = [] (std::vector<Note> notes, auto&& change)
    {
        Pattern p;
        p.notes = std::move (notes);
        change (p);
        return p;
    };
    const auto loop = [] (int s, int e) { return [=] (Pattern& p) { p.loopStart = s; p.loopEnd = e; }; };
    const auto swing = [] (int amount) { return [=] (Pattern& p) { p.swing = amount; }; };
    const auto asIs = [] (Pattern&) {};
    // With a loop end of 0 the region is the full bar, so its length follows the host's signature:
    // 336 ticks or 84000 samples under 7/8. Under 3/32 the denominator counts as 4, which makes
    // 72000.
    const auto oneBar = [] (Pattern& p) { p.bars = 1; p.loopEnd = 0; };
    // Four notes that touch end to end. Swing has to move ends together with starts, or gaps and
    // overlaps would appear between them.
    const std::vector<Note> quarter = { { 0, 12, 60, 100 }, { 12, 12, 61, 100 }, { 24, 12, 62, 100 }, { 36, 12, 63, 100 } };
    const std::vector<Note> bars = { { 0, 12, 60, 100 }, { 384, 12, 62, 100 } };

    struct Case
    {
        const char* name;
        Pattern pattern;
        int numerator, denominator, numSamples;
        Events events;
    };
    // The block lengths are chosen to cut at telling points. In the first case a round lasts 3000
    // samples and 9000 stops just before the fourth. The swing cases use 12001 so that the
    // note-off on sample 12000 is still inside. Blocks of 4096 leave out later note-offs, such as
    // the one at tick 36, sample 9000.
    const Case cases[] = {
        { "loop 380..384 widens to 372..384", with ({ { 371, 6, 59, 100 }, { 372, 6, 60, 100 } }, loop (380, 384)), 4, 4, 9000,
          { { 0, 60, 100 }, { 1500, 60, 0 }, { 3000, 60, 100 }, { 4500, 60, 0 }, { 6000, 60, 100 }, { 7500, 60, 0 } } },
        { "loop end under 12 plays the whole pattern", with (bars, loop (0, 8)), 4, 4, 192000,
          { { 0, 60, 100 }, { 3000, 60, 0 }, { 96000, 62, 100 }, { 99000, 62, 0 } } },
        { "default loop plays bar 1 every 4 quarters", with (bars, asIs), 4, 4, 192000,
          { { 0, 60, 100 }, { 3000, 60, 0 }, { 96000, 60, 100 }, { 99000, 60, 0 } } },
        { "loop end 0 plays both bars", with (bars, loop (0, 0)), 4, 4, 192000,
          { { 0, 60, 100 }, { 3000, 60, 0 }, { 96000, 62, 100 }, { 99000, 62, 0 } } },
        { "swing 75", with (quarter, swing (75)), 4, 4, 12001,
          { { 0, 60, 100 }, { 4500, 60, 0 }, { 4500, 61, 100 }, { 9000, 61, 0 }, { 9000, 62, 100 }, { 10500, 62, 0 },
            { 10500, 63, 100 }, { 12000, 63, 0 } } },
        { "swing 62", with (quarter, swing (62)), 4, 4, 12001,
          { { 0, 60, 100 }, { 3720, 60, 0 }, { 3720, 61, 100 }, { 7440, 61, 0 }, { 7440, 62, 100 }, { 9720, 62, 0 },
            { 9720, 63, 100 }, { 12000, 63, 0 } } },
        { "1 bar under host 7/8", with ({ { 0, 12, 60, 100 } }, oneBar), 7, 8, 96000,
          { { 0, 60, 100 }, { 3000, 60, 0 }, { 84000, 60, 100 }, { 87000, 60, 0 } } },
        { "1 bar under host 3/32", with ({ { 0, 12, 60, 100 } }, oneBar), 3, 32, 96000,
          { { 0, 60, 100 }, { 3000, 60, 0 }, { 72000, 60, 100 }, { 75000, 60, 0 } } },
        { "tick 12 of a 4096 block", with ({ { 12, 24, 64, 90 } }, asIs), 4, 4, 4096, { { 3000, 64, 90 } } },
        { "length 0 lasts one tick", with ({ { 0, 0, 50, 100 } }, asIs), 4, 4, 4096, { { 0, 50, 100 }, { 250, 50, 0 } } },
        { "overlapping notes of one key", with ({ { 0, 96, 60, 100 }, { 48, 12, 60, 110 } }, asIs), 4, 4, 24000,
          { { 0, 60, 100 }, { 12000, 60, 0 }, { 12000, 60, 110 }, { 15000, 60, 0 } } },
        { "a key ending before it strikes again", with ({ { 0, 6, 60, 100 }, { 12, 6, 60, 100 } }, asIs), 4, 4, 4096,
          { { 0, 60, 100 }, { 1500, 60, 0 }, { 3000, 60, 100 } } },
        { "the same, listed out of order", with ({ { 12, 6, 60, 100 }, { 0, 6, 60, 100 } }, asIs), 4, 4, 4096,
          { { 0, 60, 100 }, { 1500, 60, 0 }, { 3000, 60, 100 } } },
        { "one key twice on one tick sounds once", with ({ { 0, 12, 60, 100 }, { 0, 12, 60, 100 } }, asIs), 4, 4, 4096,
          { { 0, 60, 100 }, { 3000, 60, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        seq = std::make_unique<Sequencer>();
        seq->set (0, 0, c.pattern);
        Events events;
        for (const auto& h : block (at (0.0, true, c.numerator, c.denominator), c.numSamples))
            events.push_back ({ h.sample, h.key, h.velocity });
        EXPECT_EQ (events, c.events);
    }
}

// The notes sent must depend on song position and not on how the host cuts its blocks. One block
// of 192000 samples gives the reference; the same patterns are then played with other cuts and
// must give an identical list.
TEST_F (SequencerTest, BlockSizesDoNotChangeTheNotes)
{
    constexpr long kTotal = 192000; // 8 quarter notes
    // Absolute sample, channel, key and velocity of everything sent over two bars and the stop.
    using Played = std::vector<std::tuple<long, int, int, int>>;
    const auto play = [&] (const std::vector<long>& starts) // block starts, ascending from 0
    {
        Played played;
        std::vector<Hit> hits;
        for (size_t i = 0; i < starts.size(); ++i)
        {
            const long done = starts[i];
            // A block lasts until the next start, and the last one until kTotal. The starts must
            // therefore ascend without repeats, or a block would have no samples.
            const int n = (int) ((i + 1 < starts.size() ? starts[i + 1] : kTotal) - done);
            for (const auto& h : block (at ((double) done * kPps), n))
            {
                played.push_back ({ done + h.sample, h.channel, h.key, h.velocity });
                hits.push_back (h);
            }
        }
        // The stopped block makes the sequencer release what still sounds, so soundingAfter can
        // demand that no key is left hanging. Its events are part of the comparison too.
        for (const auto& h : block (at ((double) kTotal * kPps, false), 64))
        {
            played.push_back ({ kTotal + h.sample, h.channel, h.key, h.velocity });
            hits.push_back (h);
        }
        EXPECT_EQ (soundingAfter (hits), "");
        return played;
    };

    for (unsigned seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        std::mt19937 rng (seed);
        std::uniform_int_distribution<int> tick (0, 767), length (0, 200), key (60, 65), velocity (1, 127);

        // Few keys, so notes of one key overlap and strike again; listed in no particular order.
        auto two = pattern ({}, 0);
        two.swing = 62;
        for (int i = 0; i < 40; ++i)
            two.notes.push_back ({ tick (rng), length (rng), key (rng), velocity (rng) });
        // An own 3/4 bar of 288 ticks with the loop 48..240, so a round is 192 ticks, two quarter
        // notes. It runs against the longer pattern on the other channel, and notes drawn outside
        // the region must stay silent.
        auto waltz = pattern ({}, 240);
        waltz.ownSig = true;
        waltz.numerator = 3;
        waltz.bars = 1;
        waltz.loopStart = 48;
        waltz.swing = 75;
        for (int i = 0; i < 24; ++i)
            waltz.notes.push_back ({ tick (rng) % 288, length (rng) / 2, key (rng), velocity (rng) });

        // A new sequencer for every pass; otherwise the stop and the scheduled notes of the
        // previous pass would affect the next.
        const auto fresh = [&]
        {
            seq = std::make_unique<Sequencer>();
            seq->set (0, 0, two);
            seq->set (5, 0, waltz);
        };

        fresh();
        const auto whole = play ({ 0 });
        // Guards against a comparison of two nearly empty lists.
        EXPECT_GT (whole.size(), 100u);

        std::uniform_int_distribution<int> size (1, 2000);
        std::vector<long> random;
        for (long at = 0; at < kTotal; at += size (rng))
            random.push_back (at);
        fresh();
        EXPECT_EQ (play (random), whole) << "random block sizes";

        // The same, also cut on every sample that sends something: each event opens a block.
        auto onEvents = random;
        for (const auto& e : whole)
            if (std::get<0> (e) < kTotal)
                onEvents.push_back (std::get<0> (e));
        // Several events often share a sample, and an event can fall on a random start, so the
        // list is sorted and repeats are removed to meet what play needs.
        std::sort (onEvents.begin(), onEvents.end());
        onEvents.erase (std::unique (onEvents.begin(), onEvents.end()), onEvents.end());
        fresh();
        EXPECT_EQ (play (onEvents), whole) << "blocks cut on events";
    }
}

// Note i starts at tick i, so the last start in the copy tells which notes were kept: 2047 means
// the first 2048 and not the last. Indices past the end are limited rather than refused, which is
// why channel 9, slot 40 is read back as 7 and 31.
TEST_F (SequencerTest, SetKeepsTheFirst2048NotesAndCopyReadsThem)
{
    std::vector<Note> notes (3000);
    for (int i = 0; i < 3000; ++i)
        notes[(size_t) i].start = i;
    seq->set (9, 40, pattern (notes)); // clamped to channel 7, slot 31
    EXPECT_EQ (seq->chans[7].noteCount[31].load(), 2048);

    const auto copy = seq->copy (7, 31);
    ASSERT_EQ (copy.notes.size(), 2048u);
    EXPECT_EQ (copy.notes.back().start, 2047);

    seq->clearAll();
    EXPECT_EQ (seq->chans[7].noteCount[31].load(), 0);
    EXPECT_TRUE (seq->copy (7, 31).notes.empty());
}

// Calls render directly because it looks at the raw status byte. The note starts on tick 12 and
// ends on tick 36, sample 9000, beyond this block, so its note-off has to wait in offs with a song
// position that later blocks can use.
TEST_F (SequencerTest, NoteLandsOnItsSampleAndChannel)
{
    seq->set (2, 0, pattern ({ { 12, 24, 64, 90 } }));
    seq->render (out, at (0.0), 4096);

    std::vector<juce::MidiMessageMetadata> events (out.begin(), out.end());
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].samplePosition, 3000);
    const auto m = events[0].getMessage();
    EXPECT_TRUE (m.isNoteOn());
    EXPECT_EQ (m.getRawData()[0], 0x92); // channel index 2
    EXPECT_EQ (m.getNoteNumber(), 64);
    EXPECT_EQ (m.getVelocity(), 90);
    EXPECT_EQ (seq->chans[2].numOffs, 1);
    EXPECT_NEAR (seq->chans[2].offs[0].offPpq, 36 * kTick, 1.0e-12);
}

TEST_F (SequencerTest, LoopRegionDecidesWhatRepeats)
{
    // Four notes, one per bar-half; the region picks which come round.
    const std::vector<Note> notes = { { 0, 12, 60, 100 }, { 192, 12, 61, 100 },
                                      { 384, 12, 62, 100 }, { 576, 12, 63, 100 } };
    struct Case
    {
        int loopStart, loopEnd;
        std::vector<std::pair<double, int>> ons; // (ppq, key) over 8 quarter notes
    };
    // The region's first tick is played at song position 0, so with 192..576 key 61 comes at 0 and
    // key 62, 192 ticks later, at 2. The region 384..480 is one quarter note long and strikes on
    // each beat. A loop end of 6 is too short and gives the whole pattern.
    const Case cases[] = {
        { 0, 384, { { 0, 60 }, { 2, 61 }, { 4, 60 }, { 6, 61 } } },
        { 0, 0, { { 0, 60 }, { 2, 61 }, { 4, 62 }, { 6, 63 } } },
        { 0, 6, { { 0, 60 }, { 2, 61 }, { 4, 62 }, { 6, 63 } } },
        { 192, 576, { { 0, 61 }, { 2, 62 }, { 4, 61 }, { 6, 62 } } },
        { 384, 480, { { 0, 62 }, { 1, 62 }, { 2, 62 }, { 3, 62 }, { 4, 62 }, { 5, 62 }, { 6, 62 }, { 7, 62 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "loop " << c.loopStart << ".." << c.loopEnd);
        seq = std::make_unique<Sequencer>();
        auto p = pattern (notes, c.loopEnd);
        p.loopStart = c.loopStart;
        seq->set (0, 0, p);

        std::vector<std::pair<double, int>> ons;
        // Positions are rounded to thousandths of a quarter note so that the lists can be compared
        // for equality.
        for (const auto& h : run (0.0, 8.0))
            if (h.velocity > 0)
                ons.push_back ({ std::round (h.ppq * 1000.0) / 1000.0, h.key });
        EXPECT_EQ (ons, c.ons);
    }
}

TEST_F (SequencerTest, SwingMovesNoteOnsAndEnds)
{
    auto p = pattern ({ { 0, 12, 60, 100 }, { 12, 12, 61, 100 }, { 24, 12, 62, 100 }, { 36, 12, 63, 100 } });
    p.swing = 75;
    seq->set (0, 0, p);
    const auto hits = run (0.0, 1.0);

    struct Want
    {
        int key;
        double on, off; // ticks
    };
    // A note's end is swung by the same rule as a start: key 60 ends at tick 12, which becomes 18,
    // exactly where key 61 begins.
    const Want wants[] = { { 60, 0, 18 }, { 61, 18, 36 }, { 62, 36, 42 }, { 63, 42, 48 } };
    for (const auto& w : wants)
    {
        // The two flags make sure both events were seen; without them a key that was never sent
        // would pass.
        bool sawOn = false, sawOff = false;
        for (const auto& h : hits)
            if (h.key == w.key)
            {
                const double expected = (h.velocity > 0 ? w.on : w.off) * kTick;
                EXPECT_NEAR (h.ppq, expected, 1.5 * kPps) << "key " << w.key << " vel " << h.velocity;
                (h.velocity > 0 ? sawOn : sawOff) = true;
            }
        EXPECT_TRUE (sawOn && sawOff) << "key " << w.key;
    }
}

TEST_F (SequencerTest, NoteOffsComeFirstAtOneSample)
{
    // Length 0 ends one tick later; key 60 strikes again while it still sounds;
    // key 62 ends where channel 2's note starts.
    seq->set (0, 0, pattern ({ { 0, 0, 50, 100 }, { 0, 96, 60, 100 }, { 48, 48, 60, 110 }, { 0, 96, 62, 100 } }));
    seq->set (1, 0, pattern ({ { 96, 12, 70, 100 } }));
    const auto hits = run (0.0, 2.0);

    const auto ends = [&] (int key)
    {
        std::vector<double> r;
        for (const auto& h : hits)
            if (h.key == key && h.velocity == 0)
                r.push_back (h.ppq);
        return r;
    };
    ASSERT_EQ (ends (50).size(), 1u);
    EXPECT_NEAR (ends (50)[0], kTick, 1.5 * kPps);

    // On, off at 0.5 right before the second on, then the second note's off at 1.0.
    std::vector<std::pair<int, double>> key60;
    for (const auto& h : hits)
        if (h.key == 60)
            key60.push_back ({ h.velocity, std::round (h.ppq * 1000.0) / 1000.0 });
    // Striking key 60 again at 0.5 cuts the first note there and gives up its own end at 1.0. A
    // second note-off at 1.0 would release a key that is already silent.
    const std::vector<std::pair<int, double>> want60 = { { 100, 0.0 }, { 0, 0.5 }, { 110, 0.5 }, { 0, 1.0 } };
    EXPECT_EQ (key60, want60);

    // Within one block every sample's note-offs lead its note-ons, across channels too.
    for (size_t i = 1; i < hits.size(); ++i)
        EXPECT_FALSE (std::abs (hits[i].ppq - hits[i - 1].ppq) < 1.0e-9 && hits[i - 1].velocity > 0
                      && hits[i].velocity == 0)
            << "at ppq " << hits[i].ppq;
    // The loop before would also pass if no two events ever met. This one demands that a meeting
    // took place: key 62's note-off directly before channel 2's note-on, both at 1.0.
    bool sawOffThenOn = false;
    for (size_t i = 1; i < hits.size(); ++i)
        sawOffThenOn |= hits[i - 1].key == 62 && hits[i - 1].velocity == 0 && hits[i].key == 70
                        && hits[i].channel == 2 && std::abs (hits[i].ppq - 1.0) < 1.0e-9;
    EXPECT_TRUE (sawOffThenOn);
}

// Bars of the playing pattern set the switch point, whatever the new slot's signature is. A 7/8
// bar is 3.5 quarter notes, so a selection at 5.0 waits for 7.0; a 5/16 bar is 1.25, so 1.3 waits
// for 2.5. A selection made exactly on a bar line takes effect there and not one bar later.
TEST_F (SequencerTest, SelectionSwitchesAtTheNextBarOfThePlayingPattern)
{
    struct Case
    {
        bool ownSig;
        int numerator, denominator;         // the playing pattern's own signature
        int hostNumerator, hostDenominator;
        double selectAt, switchAt;
    };
    const Case cases[] = {
        { false, 4, 4, 4, 4, 5.0, 8.0 },
        { false, 4, 4, 4, 4, 8.0, 8.0 },   // selected right on a bar line
        { false, 4, 4, 7, 8, 5.0, 7.0 },
        { false, 4, 4, 4, 32, 5.0, 8.0 },  // 4/32 from the host plays as 4/4
        { true, 3, 4, 4, 4, 5.0, 6.0 },
        { true, 6, 8, 4, 4, 3.1, 6.0 },
        { true, 5, 16, 4, 4, 1.3, 2.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "own " << c.ownSig << " " << c.numerator << "/" << c.denominator
                                         << " host " << c.hostNumerator << "/" << c.hostDenominator
                                         << " select at " << c.selectAt);
        seq = std::make_unique<Sequencer>();
        // A long note that still sounds at the switch, and the new slot's downbeat.
        auto old = pattern ({ { 0, 2000, 60, 100 } }, 0);
        // Four bars keep the old pattern from coming round before the switch in any of the cases,
        // so the first event after the selection can only be the note-off that the switch sends.
        old.bars = 4;
        old.ownSig = c.ownSig;
        old.numerator = c.numerator;
        old.denominator = c.denominator;
        seq->set (0, 0, old);
        seq->set (0, 1, pattern ({ { 0, 12, 72, 100 } }));

        run (0.0, c.selectAt, c.hostNumerator, c.hostDenominator);
        seq->chans[0].selected.store (1);
        const auto hits = run (c.selectAt, c.switchAt + 0.5, c.hostNumerator, c.hostDenominator);

        const auto ons = onsOf (hits, 72);
        ASSERT_FALSE (ons.empty());
        EXPECT_NEAR (ons[0].ppq, c.switchAt, 1.0e-9);
        ASSERT_FALSE (hits.empty());
        EXPECT_EQ (hits[0].key, 60);
        EXPECT_EQ (hits[0].velocity, 0);
        EXPECT_NEAR (hits[0].ppq, c.switchAt, 1.0e-9);
        EXPECT_EQ (seq->chans[0].playingSlot.load(), 1);
        // The new pattern's tick 0 is anchored at the switch, and later bar lines are counted from
        // this position.
        EXPECT_NEAR (seq->chans[0].startPpq, c.switchAt, 1.0e-9);
    }
}

// On sample 192000 the old pattern would strike key 60 again just as the new one begins. Only key
// 72 may sound: the old slot plays up to the bar line and not on it.
TEST_F (SequencerTest, SwitchLandsOnTheBarLineSample)
{
    // The old pattern strikes every bar; 3000-sample blocks are exact eighths at 120 BPM.
    auto old = pattern ({ { 0, 12, 60, 100 } }, 0);
    old.bars = 1;
    seq->set (0, 0, old);
    seq->set (0, 1, pattern ({ { 0, 12, 72, 100 } }));

    std::vector<std::pair<long, int>> ons; // (absolute sample, key)
    for (long done = 0; done < 9 * 24000; done += 3000)
    {
        if (done == 5 * 24000)
            seq->chans[0].selected.store (1);
        for (const auto& h : block (at (done * kPps), 3000))
            if (h.velocity > 0)
                ons.push_back ({ done + h.sample, h.key });
    }
    const std::vector<std::pair<long, int>> want = { { 0, 60 }, { 96000, 60 }, { 192000, 72 } };
    EXPECT_EQ (ons, want);
}

TEST_F (SequencerTest, SwitchAfterRewindTakesTheEarlierBarLine)
{
    // After a switch the playing pattern's bars count from where it began, backwards too: once
    // the host goes back to 0, a selection at 1.0 switches at 4.0.
    for (const double switched : { 8.0, 64.0 })
    {
        // The first switch leaves slot 1 anchored at 8.0 or 64.0, with bars of four quarter notes.
        // Counting back from either anchor reaches 4.0, so after the rewind the switch must come
        // there; waiting for the anchor itself would delay it to 8.0 or 64.0.
        SCOPED_TRACE (testing::Message() << "switched at " << switched);
        seq = std::make_unique<Sequencer>();
        for (int slot = 0; slot < 3; ++slot)
            seq->set (0, slot, pattern ({ { 0, 12, 60 + slot, 100 } }));

        block (at (0.0));
        block (at (switched - 3.0)); // a host jump
        seq->chans[0].selected.store (1);
        run (switched - 3.0 + kBlock * kPps, switched + 0.5);
        ASSERT_EQ (seq->chans[0].playingSlot.load(), 1);
        ASSERT_NEAR (seq->chans[0].startPpq, switched, 1.0e-9);

        block (at (0.0)); // Rewind while playing
        run (kBlock * kPps, 1.0);
        seq->chans[0].selected.store (2);
        const auto ons = onsOf (run (1.0, 5.0), 62);
        ASSERT_FALSE (ons.empty());
        EXPECT_NEAR (ons[0].ppq, 4.0, 1.0e-9);
        EXPECT_NEAR (seq->chans[0].startPpq, 4.0, 1.0e-9);
    }
}

// Denominators 2, 4, 8 and 16 pass, while 1 and 32 become 4. The numerator is limited to 1..32, so
// 0 is shown as 1 here, although a pattern's own numerator of 0 counts as 4. The values are
// updated with the transport stopped as well.
TEST_F (SequencerTest, HostSignatureIsClampedForTheEditor)
{
    struct Case
    {
        int numerator, denominator, shownNumerator, shownDenominator;
    };
    const Case cases[] = { { 4, 4, 4, 4 }, { 7, 8, 7, 8 }, { 3, 2, 3, 2 }, { 5, 16, 5, 16 },
                           { 4, 32, 4, 4 }, { 4, 1, 4, 4 }, { 0, 8, 1, 8 }, { 40, 4, 32, 4 } };
    for (const auto& c : cases)
    {
        block (at (0.0, false, c.numerator, c.denominator));
        EXPECT_EQ (seq->dawNumerator.load(), c.shownNumerator) << c.numerator << "/" << c.denominator;
        EXPECT_EQ (seq->dawDenominator.load(), c.shownDenominator) << c.numerator << "/" << c.denominator;
    }
}

// switchNow skips the wait for the bar line: 5.0 is in the middle of a bar, yet the slot changes
// on the block's first sample. The old note is released before the new one starts, and the flag is
// cleared so that the request is served once.
TEST_F (SequencerTest, SwitchNowTakesTheSlotAtTheBlockStart)
{
    seq->set (0, 0, pattern ({ { 0, 2000, 60, 100 } }, 0));
    seq->set (0, 1, pattern ({ { 0, 12, 72, 100 }, { 96, 12, 73, 100 } }));
    run (0.0, 5.0);

    seq->chans[0].selected.store (1);
    seq->chans[0].switchNow.store (true);
    const auto first = block (at (5.0));
    ASSERT_EQ (first.size(), 2u);
    EXPECT_EQ (first[0].key, 60);
    EXPECT_EQ (first[0].velocity, 0);
    EXPECT_EQ (first[0].sample, 0);
    EXPECT_EQ (first[1].key, 72);
    EXPECT_EQ (first[1].sample, 0);
    EXPECT_FALSE (seq->chans[0].switchNow.load());
    EXPECT_EQ (seq->chans[0].playingSlot.load(), 1);
    EXPECT_EQ (seq->chans[0].playTick.load(), 0);

    // The new pattern runs from its tick 0 at 5.0: its second note at 6.0, its loop at 9.0.
    const auto later = run (5.0 + kBlock * kPps, 9.5);
    const auto second = onsOf (later, 73);
    ASSERT_FALSE (second.empty());
    EXPECT_NEAR (second[0].ppq, 6.0, 1.0e-9);
    const auto again = onsOf (later, 72);
    ASSERT_EQ (again.size(), 1u);
    EXPECT_NEAR (again[0].ppq, 9.0, 1.0e-9);
}

// Both notes last 300 ticks, a little over three quarter notes, so they still sound at 1.0 and
// must be released by the stop. The stopped blocks after that stay silent, since the flush has
// emptied the schedule. A playTick of -1 means not playing.
TEST_F (SequencerTest, StoppedTransportFlushesAndTakesSelectionAtOnce)
{
    seq->set (0, 0, pattern ({ { 0, 300, 60, 100 } }));
    seq->set (3, 0, pattern ({ { 0, 300, 64, 100 } }));
    run (0.0, 1.0);

    const auto stop = block (at (1.0, false));
    ASSERT_EQ (stop.size(), 2u);
    for (const auto& h : stop)
    {
        EXPECT_EQ (h.velocity, 0);
        EXPECT_EQ (h.sample, 0);
    }
    EXPECT_EQ (seq->chans[0].playTick.load(), -1);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (block (at (1.0, false)).empty());

    // With nothing playing there is no bar line to wait for. The flag has to be cleared here too,
    // or it would force a change in the middle of a bar after the next start.
    seq->chans[0].selected.store (5);
    seq->chans[0].switchNow.store (true);
    EXPECT_TRUE (block (at (1.0, false)).empty());
    EXPECT_EQ (seq->chans[0].playingSlot.load(), 5);
    EXPECT_EQ (seq->chans[0].playTick.load(), -1);
    EXPECT_FALSE (seq->chans[0].switchNow.load());
}

// Starting at 2.0 begins at tick 192 of the pattern and not at its tick 0, because the pattern
// counts from the beginning of the song.
TEST_F (SequencerTest, StartAnchorsPatternsAtSongZero)
{
    seq->set (0, 0, pattern ({ { 192, 12, 60, 100 } }));
    const auto hits = block (at (2.0));
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_EQ (hits[0].sample, 0);
    EXPECT_EQ (seq->chans[0].playTick.load(), 192);
}

// The region 96..192 begins at song position 0. At 0.5, 48 ticks have passed, giving 96 + 48 =
// 144. One block later it is 49.92 ticks, and 145.92 is cut to 145.
TEST_F (SequencerTest, PlayTickIsInsideTheRegion)
{
    auto p = pattern ({}, 192);
    p.loopStart = 96;
    seq->set (0, 0, p);
    block (at (0.5));
    EXPECT_EQ (seq->chans[0].playTick.load(), 144);
    block (at (0.5 + kBlock * kPps));
    EXPECT_EQ (seq->chans[0].playTick.load(), 145);
}

// At 3.5 key 60 is long over and key 61, struck at 3.0, still has its note-off scheduled for
// 6.125. Going back to 0 would leave that far ahead, so the jump releases the key at once, before
// key 60 strikes on the same sample.
TEST_F (SequencerTest, HostJumpFlushesNoteOffsAtSampleZero)
{
    seq->set (0, 0, pattern ({ { 0, 96, 60, 100 }, { 288, 300, 61, 100 } }));
    run (0.0, 3.5);
    ASSERT_EQ (seq->chans[0].numOffs, 1);

    const auto hits = block (at (0.0));
    ASSERT_EQ (hits.size(), 2u);
    EXPECT_EQ (hits[0].key, 61);
    EXPECT_EQ (hits[0].velocity, 0);
    EXPECT_EQ (hits[0].sample, 0);
    EXPECT_EQ (hits[1].key, 60);
    EXPECT_GT (hits[1].velocity, 0);
    EXPECT_EQ (hits[1].sample, 0);
}

TEST_F (SequencerTest, SmallDriftIsNoJump)
{
    seq->set (0, 0, pattern ({ { 0, 300, 60, 100 } }));
    block (at (0.0));
    // One sample late is within the tolerance: nothing is flushed.
    EXPECT_TRUE (block (at (kBlock * kPps + kPps)).empty());
    EXPECT_EQ (seq->chans[0].numOffs, 1);
}

TEST_F (SequencerTest, BusyLockSendsDueNoteOffsAndCatchesUpLater)
{
    // Key 61 strikes at tick 24 while the lock is held; the three lengths end it after the
    // catch-up block, inside it, and before it (within the skipped blocks).
    struct Case
    {
        int length;
        std::vector<std::pair<int, int>> caught; // (velocity, sample) of key 61 in the catch-up block
        int scheduled;
    };
    const Case cases[] = {
        { 48, { { 100, 0 } }, 1 },
        { 16, { { 100, 0 }, { 0, 400 } }, 0 }, // ends at tick 40, 400 samples into the block at 0.4
        { 12, {}, 0 },                         // would end before its note-on: neither is sent
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length);
        seq = std::make_unique<Sequencer>();
        seq->set (0, 0, pattern ({ { 0, 12, 60, 100 }, { 24, c.length, 61, 100 } }));
        const auto first = block (at (0.0));
        ASSERT_EQ (first.size(), 1u);

        // The lock is entered on the thread that also renders. The test depends on the sequencer's
        // attempt failing there, which a re-entrant lock would not give.
        seq->chans[0].lock.enter();
        std::vector<Hit> busy;
        for (int i = 1; i < 20; ++i) // up to 0.4 quarter notes
        {
            const auto hits = block (at (i * kBlock * kPps));
            busy.insert (busy.end(), hits.begin(), hits.end());
        }
        seq->chans[0].lock.exit();

        // Key 60's note-off at tick 12 still goes out on time; key 61 at tick 24 waits.
        ASSERT_EQ (busy.size(), 1u);
        EXPECT_EQ (busy[0].key, 60);
        EXPECT_EQ (busy[0].velocity, 0);
        EXPECT_NEAR (busy[0].ppq, 12 * kTick, 1.0e-9);
        // Holds the start of the first skipped block and is not moved by the ones after it, so the
        // catch-up covers the whole gap. A negative value means that nothing is waiting.
        EXPECT_NEAR (seq->chans[0].resumePpq, kBlock * kPps, 1.0e-12);

        std::vector<std::pair<int, int>> caught;
        // This block starts at 0.4, which is tick 38.4. Key 61 from tick 24 is sent late, on
        // sample 0, and keeps its original end: tick 40 is 1.6 ticks in, sample 400, while tick 36
        // has already passed.
        for (const auto& h : block (at (20 * kBlock * kPps)))
        {
            EXPECT_EQ (h.key, 61);
            caught.push_back ({ h.velocity, h.sample });
        }
        EXPECT_EQ (caught, c.caught);
        EXPECT_EQ (seq->chans[0].numOffs, c.scheduled);
        EXPECT_LT (seq->chans[0].resumePpq, 0.0);
    }
}

TEST_F (SequencerTest, BusyLockAcrossABarLineLeavesNoNoteHanging)
{
    // Dense short and long notes, and a switch pending when the skipped blocks cross the bar
    // line at 4.0: caught-up notes at sample 0 whose ends fell in the gap or at the switch flush.
    std::vector<Note> notes;
    // The notes take 24 keys in turn, so a key returns after 144 ticks. Starts on a multiple of 24
    // last 40 ticks and reach over the following notes; the others last 5 and end just before the
    // next start.
    for (int t = 0; t < 384; t += 6)
        notes.push_back ({ t, (t % 24 == 0) ? 40 : 5, 40 + (t / 6) % 24, 100 });
    seq->set (0, 0, pattern (notes));
    seq->set (0, 1, pattern (notes, 0));
    // Channel 1 has no switch pending, so its gap only crosses the loop's return at 4.0. Channel 0
    // goes through both the loop end and the change of slot.
    seq->set (1, 0, pattern (notes));

    std::vector<Hit> all;
    const auto play = [&] (int first, int last)
    {
        for (int i = first; i < last; ++i)
        {
            const auto hits = block (at (i * kBlock * kPps));
            all.insert (all.end(), hits.begin(), hits.end());
        }
    };
    play (0, 180); // to 3.6
    seq->chans[0].selected.store (1);
    seq->chans[0].lock.enter();
    seq->chans[1].lock.enter();
    play (180, 215); // to 4.3, over the bar line
    seq->chans[0].lock.exit();
    seq->chans[1].lock.exit();
    play (215, 300);
    const auto stop = block (at (300 * kBlock * kPps, false));
    all.insert (all.end(), stop.begin(), stop.end());

    EXPECT_EQ (seq->chans[0].playingSlot.load(), 1);
    EXPECT_EQ (soundingAfter (all), "");
}

// The gap from the busy lock ends at 0.4, but the host goes on at 2.5, tick 240. Notes missed
// before a jump belong to a place the song has left, so key 61 stays unsent, only key 62 sounds
// and the waiting position is dropped.
TEST_F (SequencerTest, BusyLockThenJumpDoesNotCatchUp)
{
    seq->set (0, 0, pattern ({ { 0, 12, 60, 100 }, { 24, 12, 61, 100 }, { 240, 12, 62, 100 } }));
    block (at (0.0));
    seq->chans[0].lock.enter();
    for (int i = 1; i < 20; ++i)
        block (at (i * kBlock * kPps));
    seq->chans[0].lock.exit();

    const auto hits = block (at (2.5));
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_EQ (hits[0].key, 62);
    EXPECT_LT (seq->chans[0].resumePpq, 0.0);
}

// Eight full channels ask for 8 * 4096 events, far more than the list takes. The list must stop at
// its limit, and the number of scheduled note-offs must stay within its own bound as well.
TEST_F (SequencerTest, FullEventListDropsTheRest)
{
    for (int c = 0; c < 8; ++c)
        seq->set (c, 0, fullBlock());

    seq->render (out, at (0.0), 4096);
    EXPECT_EQ (seq->numEvents, kMaxEvents);
    EXPECT_EQ (out.getNumEvents(), kMaxEvents);
    for (const auto& chan : seq->chans)
        EXPECT_LE (chan.numOffs, kMaxOffs);
}

TEST (SequencerPrepare, ResetsEveryChannelAndReservesAFullBlock)
{
    test::OfflineHost host;
    host.prepare (48000.0, 512);
    auto& e = host.engine();
    auto& sq = e.sequencer;
    for (int c = 0; c < 8; ++c)
        sq.set (c, 0, pattern ({ { 0, 12, 60, 100 }, { 96, 500, 61, 100 }, { 192, 12, 62, 100 } }, 0));

    // Every channel plays, then is skipped on a busy lock right before the next prepare.
    Transport t;
    t.playing = true;
    // Renders into the engine's own buffer instead of a local one, because the last part of the
    // test is about the storage that prepare gives it.
    sq.render (e.seqMidi, t, 24000);
    for (auto& chan : sq.chans)
        chan.lock.enter();
    // The skipped block at 1.0 leaves a catch-up position behind in each channel, and the note on
    // tick 96 falls inside it. That is the state the second prepare has to clear.
    t.ppq = 1.0;
    sq.render (e.seqMidi, t, 24000);
    for (auto& chan : sq.chans)
        chan.lock.exit();
    sq.chans[2].selected.store (3);

    host.prepare (48000.0, 512);
    for (auto& chan : sq.chans)
    {
        EXPECT_LT (chan.resumePpq, 0.0);
        EXPECT_EQ (chan.playTick.load(), -1);
        EXPECT_EQ (chan.numOffs, 0);
        EXPECT_EQ (chan.startPpq, 0.0);
        // Channel 2 was given slot 3 while slot 0 played; prepare takes the selection over without
        // waiting for a bar line.
        EXPECT_EQ (chan.playingSlot.load(), chan.selected.load());
    }
    EXPECT_FALSE (sq.wasPlaying.load());

    // The next start catches nothing up across the prepare: only the note at 2.0 sounds.
    t.ppq = 1.5;
    // Had the old position survived, key 61 from 1.0 would be sent late on sample 0. What remains
    // is the note at 2.0, half a quarter note after 1.5, so sample 12000.
    sq.render (e.seqMidi, t, 24000);
    int ons = 0;
    for (const auto meta : e.seqMidi)
        if (meta.getMessage().isNoteOn())
        {
            EXPECT_EQ (meta.getMessage().getNoteNumber(), 62);
            EXPECT_EQ (meta.samplePosition, 12000);
            ++ons;
        }
    EXPECT_EQ (ons, 7); // channel 2 plays the empty slot 3

    // A block of 4096 events fits the storage prepare reserved.
    for (int c = 0; c < 8; ++c)
        sq.set (c, 3, fullBlock());
    for (auto& chan : sq.chans)
        chan.selected.store (3);
    // Taken after prepare and compared at the end: the same address means the buffer did not have
    // to grow for a full block.
    const auto* storage = e.seqMidi.data.begin();
    t.ppq = 0.0;
    // The stopped block makes the channels take slot 3 at once, so the playing block after it
    // starts with the full patterns.
    t.playing = false;
    sq.render (e.seqMidi, t, 4096);
    t.playing = true;
    sq.render (e.seqMidi, t, 4096);
    EXPECT_EQ (e.seqMidi.getNumEvents(), kMaxEvents);
    EXPECT_EQ (e.seqMidi.data.begin(), storage);
}
} // namespace korvel::seq
