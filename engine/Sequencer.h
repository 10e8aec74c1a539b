#pragma once

#include "Transport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace korvel::seq
{
/** Ticks per quarter note, everywhere in the sequencer, the roll and the set files. */
constexpr int kTicksPerQuarter = 96;
constexpr int kNumSlots = 32;
constexpr int kMaxNotes = 2048;
constexpr int kMaxEvents = 4096;
constexpr int kMaxOffs = 128;

struct Note
{
    int start = 0;     // tick of the note-on
    int length = 0;    // ticks from note-on to note-off
    int key = 60;
    int velocity = 100;
};

struct Pattern
{
    int bars = 2;          // 1, 2 or 4
    int grid = 1;          // index into the grid table
    bool ownSig = false;   // own time signature instead of the host's
    int numerator = 4;
    int denominator = 4;
    int loopStart = 0;     // ticks
    int loopEnd = 384;     // ticks
    int swing = 50;        // 50 straight .. 75
    std::vector<Note> notes;
};

/** Grid length in ticks and its name, for an index clamped to 0..6. */
int gridTicks (int index);
const char* gridName (int index);

/** Ticks of one bar, from the pattern's own signature or else the host's. */
int barTicks (const Pattern& pattern, int hostNumerator, int hostDenominator);
/** bars times the bar ticks. */
int patternTicks (const Pattern& pattern, int hostNumerator, int hostDenominator);

/** The ticks [start, end) that play: the start moves back to leave 12 ticks; the whole pattern when the end is under 12. */
struct Region
{
    int start = 0;
    int end = 0;
};
Region playRegion (const Pattern& pattern, int hostNumerator, int hostDenominator);

/** How far, in ticks (0..12), swing delays the second sixteenth of each eighth. */
double swingTicks (int swing);
/** A tick moved by swing; pairs of eighths that do not end inside the region stay straight. */
double swungTick (double tick, int swing, int regionEnd);

/** Every channel's 32 pattern slots, turned into timed notes once per block. */
class Sequencer
{
public:
    struct PendingOff
    {
        int key = 0;
        double offPpq = 0.0;
        int onEvent = -1; // index of its note-on in this block's events, -1 when struck earlier
    };

    struct Chan
    {
        juce::SpinLock lock;                  // guards patterns
        Pattern patterns[kNumSlots];
        std::atomic<int> noteCount[kNumSlots] {};
        std::atomic<int> selected { 0 };      // slot chosen to play
        std::atomic<int> playingSlot { 0 };   // written by the audio thread, shown by the editor
        std::atomic<int> playTick { -1 };     // read by the piano roll's play line
        std::atomic<bool> switchNow { false };
        double startPpq = 0.0;                // transport position of the playing pattern's tick 0
        double resumePpq = -1.0;              // block start skipped on a busy lock, -1 for none
        PendingOff offs[kMaxOffs];
        int numOffs = 0;
    };

    struct Event
    {
        int sample = 0;
        int channel = 1; // channel index + 1
        int key = 0;
        int velocity = 0; // 0 for a note-off, -1 for a note-on taken back in this block
    };

    /** Replaces one slot (message thread). */
    void set (int channel, int slot, Pattern pattern);
    /** Every slot of every channel becomes the default pattern (message thread). */
    void clearAll();
    /** A copy of one slot, taken under the channel's lock (message thread). */
    Pattern copy (int channel, int slot) const;

    /** The block's sequencer pass into out (audio thread). */
    void render (juce::MidiBuffer& out, const Transport& transport, int numSamples);

    /** Adds the note-ons of pattern in [from, to) and schedules their note-offs (audio thread). */
    void notesIn (Chan& chan, int index, const Pattern& pattern, double from, double to,
                  double blockPpq, double pps, int hostNumerator, int hostDenominator);

    Chan chans[8];
    Event events[kMaxEvents];
    int numEvents = 0;
    double expectedPpq = 0.0;
    std::atomic<bool> wasPlaying { false };
    std::atomic<int> dawNumerator { 4 };
    std::atomic<int> dawDenominator { 4 };

private:
    /** A note of the window being struck: its transport position and index in the pattern. */
    struct Strike
    {
        double at = 0.0;
        double swung = 0.0; // swung start in quarter notes
        int note = 0;
    };

    int addEvent (int sample, int index, int key, int velocity);
    void sendOff (Chan& chan, int off, int sample, int index);
    void emitAllOffs (Chan& chan, int index, int sample);
    void emitDueOffs (Chan& chan, int index, double upTo, double blockPpq, double pps);

    Strike strikes[kMaxNotes];
    int lastSample = 0; // the block's last sample, where later events are clamped
};
} // namespace korvel::seq
