#pragma once

#include "Hosted.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace korvel::inserts
{
enum Kind { wah, phaser, drive, width, limiter };
constexpr int kMaxParams = 6;

const char* kindId (int kind);
const char* kindName (int kind);
int numParams (int kind);

/** A built-in master insert: its kind, its parameters and the inline Wah and Phaser state. */
struct BuiltIn
{
    explicit BuiltIn (int kindToUse) : kind (kindToUse) {}

    /** Prepares for a sample rate and block size, clearing the Wah and Phaser state. */
    void prepare (double sampleRate, int blockSize);

    int kind;
    std::array<std::atomic<float>, kMaxParams> params {};
    float sampleRate = 48000.0f;
    std::array<float, 25> state {};
};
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
};

/** The master insert chain: at most eight inserts, guarded against the audio thread by lock. */
class Rack
{
public:
    static constexpr int kMaxInserts = 8;

    Rack();
    ~Rack();

    /** Adds a built-in insert of kind; its id, or -1 when the kind is unknown or the rack is full. */
    int addBuiltIn (int kind);
    /** Removes every insert; the plug-ins and effects are destroyed outside the lock. */
    void clearInserts();
    /** The insert with id, or null (message thread). */
    Insert* find (int id) const;

    juce::SpinLock lock;
    std::vector<std::unique_ptr<Insert>> inserts;
    int nextId = 1;
    double sampleRate = 48000.0;
    int blockSize = 512;
};
} // namespace korvel::rack
