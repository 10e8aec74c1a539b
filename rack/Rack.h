#pragma once

#include "Hosted.h"
#include "../dsp/MasterEffects.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace korvel::inserts
{
enum Kind { wah, phaser, drive, width, limiter };
constexpr int kMaxParams = 6;
constexpr int kStateSize = 25;

/** One parameter of a built-in insert, in the shape of a graph node's parameter row. */
struct ParamRow
{
    const char* id;
    const char* name;
    float min;
    float max;
    float init; // what a new insert starts with
    float rest;
    const char* unit;
    float skew;
    int kind; // 0 continuous
};

/** "wah", "phaser", "drive", "width", "limiter"; "" outside 0..4 (set files). */
const char* kindId (int kind);
/** The editor's label of a kind; "" outside 0..4. */
const char* kindName (int kind);
int numParams (int kind);
/** Row index of kind's table, or null. */
const ParamRow* param (int kind, int index);

/** A built-in master insert: its kind, its parameters and the inline Wah and Phaser state. */
struct BuiltIn
{
    explicit BuiltIn (int kindToUse);

    /** Prepares for a sample rate (48000 when not above 0) and a block size: the master
        effects are prepared and reset, the Wah and Phaser state cleared. */
    void prepare (double sampleRate, int blockSize);

    int kind;
    std::unique_ptr<Halvard::MasterEffects> effects; // Drive, Stereo Width and Limiter only
    std::array<std::atomic<float>, kMaxParams> params {};
    float sampleRate = 48000.0f;
    // Phaser phase, feedback L R, all-pass chain L (8) and R (8); wah phase, envelope and
    // filter (s2 L, s2 R, s1 L, s1 R).
    std::array<float, kStateSize> state {};
};

/** Indexes into BuiltIn::state. */
namespace st
{
    enum
    {
        phaserPhase = 0,
        phaserFeedback = 1, // L, R
        phaserChain = 3,    // 8 values per side, left first
        wahPhase = 19,
        wahEnvelope = 20,
        wahFilter = 21 // s2 L, s2 R, s1 L, s1 R
    };
}
} // namespace korvel::inserts

namespace korvel::rack
{
struct Insert
{
    int type = 0; // 0 built-in, 1 hosted
    std::atomic<bool> on { true };
    std::unique_ptr<inserts::BuiltIn> fx;
    std::unique_ptr<Hosted> plugin; // declared after fx, so it goes first
    int id = 0;
    // A hosted insert whose plug-in did not load keeps what its set said, so the next save
    // writes it back; plugin stays null and the audio thread passes it by.
    juce::File file;
    juce::String tessel;
    juce::String name;
    juce::String state;
};

/** The master insert chain: at most eight inserts, guarded against the audio thread by lock. */
class Rack
{
public:
    static constexpr int kMaxInserts = 8;

    Rack();
    ~Rack();

    /** Adds a built-in insert of kind, prepared at the rack's rate and block size; its id,
        or 0 when the rack is full (message thread). */
    int addBuiltIn (int kind);
    /** Adds a hosted insert without a plug-in that remembers file, own-plug-in id, name and
        saved state text; its id, or 0 when the rack is full (message thread). */
    int addPlaceholder (bool on, const juce::File& file, const juce::String& tessel,
                        const juce::String& name, const juce::String& state);
    /** Removes every insert; they are destroyed in chain order outside the lock. */
    void clearInserts();
    /** The insert with id, or null (message thread). */
    Insert* find (int id) const;

    juce::SpinLock lock;
    std::vector<std::unique_ptr<Insert>> inserts; // room for kMaxInserts, so appending never allocates
    int nextId = 1;                               // never reset
    double sampleRate = 48000.0;
    int blockSize = 512;
};
} // namespace korvel::rack
