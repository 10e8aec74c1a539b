/*
 * Describes the five built-in master effects in tables and keeps the chain of inserts that uses
 * them. A kind number indexes kKinds and kTables alike; BuiltIn takes its starting values from
 * there and, for kinds with a switch row, owns a MasterEffects object. Rack completes an insert
 * before it takes the spin lock, and destroys removed or refused ones after letting it go, so the
 * audio thread is held up only for a few pointer moves.
 */
#include "Rack.h"

namespace korvel::inserts
{
namespace
{
    struct KindRow
    {
        const char* id;
        const char* name;
        int numParams;
        int firstSpecRow; // the masterSpecs row of parameter 0; -1 for the inline effects
        int switchRow;
    };
    // Rows follow the Kind enum, and kTables must keep the same order. numParams must equal the
    // length of the kind's table, because param() checks an index against nothing else.
    constexpr KindRow kKinds[] = {
        { "wah", "Wah", 6, -1, -1 },
        { "phaser", "Phaser", 4, -1, -1 },
        { "drive", "Drive", 4, 59, 58 },
        { "width", "Stereo Width", 3, 64, 63 },
        { "limiter", "Limiter", 3, 68, 67 },
    };

    constexpr ParamRow kWah[] = {
        { "sens", "Sensitivity", 0.0f, 100.0f, 50.0f, 0.0f, "%", 1.0f, 0 },
        { "rate", "Rate", 0.05f, 8.0f, 1.0f, 0.0f, "Hz", 0.4f, 0 },
        { "lfo", "LFO Depth", 0.0f, 100.0f, 0.0f, 0.0f, "%", 1.0f, 0 },
        { "freq", "Frequency", 80.0f, 1500.0f, 400.0f, 0.0f, "Hz", 0.5f, 0 },
        { "q", "Q", 0.0f, 100.0f, 60.0f, 0.0f, "%", 1.0f, 0 },
        { "mix", "Mix", 0.0f, 100.0f, 100.0f, 0.0f, "%", 1.0f, 0 },
    };
    constexpr ParamRow kPhaser[] = {
        { "rate", "Rate", 0.05f, 4.0f, 1.6f, 0.0f, "Hz", 0.5f, 0 },
        { "depth", "Depth", 0.0f, 100.0f, 80.0f, 0.0f, "%", 1.0f, 0 },
        { "fb", "Feedback", 0.0f, 100.0f, 50.0f, 0.0f, "%", 1.0f, 0 },
        { "mix", "Mix", 0.0f, 100.0f, 50.0f, 0.0f, "%", 1.0f, 0 },
    };
    constexpr ParamRow kDrive[] = {
        { "drive", "Drive", 0.0f, 24.0f, 6.0f, 0.0f, "dB", 1.0f, 0 },
        { "tone", "Tone", -100.0f, 100.0f, 0.0f, 0.0f, "%", 1.0f, 0 },
        { "mix", "Mix", 0.0f, 100.0f, 100.0f, 0.0f, "%", 1.0f, 0 },
        { "out", "Output", -12.0f, 12.0f, 0.0f, 0.0f, "dB", 1.0f, 0 },
    };
    constexpr ParamRow kWidth[] = {
        { "width", "Width", 0.0f, 200.0f, 130.0f, 0.0f, "%", 1.0f, 0 },
        { "bass", "Bass Mono", 20.0f, 500.0f, 120.0f, 0.0f, "Hz", 0.5f, 0 },
        { "out", "Output", -12.0f, 12.0f, 0.0f, 0.0f, "dB", 1.0f, 0 },
    };
    constexpr ParamRow kLimiter[] = {
        { "gain", "Gain", -24.0f, 24.0f, 0.0f, 0.0f, "dB", 1.0f, 0 },
        { "ceiling", "Ceiling", -12.0f, 0.0f, -1.0f, 0.0f, "dB", 1.0f, 0 },
        { "release", "Release", 10.0f, 1000.0f, 200.0f, 0.0f, "ms", 0.4f, 0 },
    };
    constexpr const ParamRow* kTables[] = { kWah, kPhaser, kDrive, kWidth, kLimiter };

    bool known (int kind) { return kind >= 0 && kind < 5; }
} // namespace

const char* kindId (int kind) { return known (kind) ? kKinds[kind].id : ""; }
const char* kindName (int kind) { return known (kind) ? kKinds[kind].name : ""; }
int numParams (int kind) { return known (kind) ? kKinds[kind].numParams : 0; }

const ParamRow* param (int kind, int index)
{
    // numParams is 0 for an unknown kind, so this test also keeps such a kind from indexing
    // kTables.
    if (index < 0 || index >= numParams (kind))
        return nullptr;
    return &kTables[kind][index];
}

BuiltIn::BuiltIn (int kindToUse) : kind (kindToUse)
{
    // Slots past the kind's count hold 0: a limiter starts as 0, -1, 200, 0, 0, 0.
    for (int i = 0; i < kMaxParams; ++i)
        params[(size_t) i].store (i < numParams (kind) ? param (kind, i)->init : 0.0f);

    if (known (kind) && kKinds[kind].switchRow >= 0)
    {
        // Each insert runs only its own section of the master settings.
        effects = std::make_unique<Halvard::MasterEffects>();
        // The clearing must come before the set below: for a limiter, row 67 goes to 0 here and
        // then to 1.
        for (int row : { 8, 51, 58, 63, 67 })
            effects->settings.set (row, 0.0f);
        effects->settings.set (kKinds[kind].switchRow, 1.0f);
    }
}

void BuiltIn::prepare (double rate, int blockSize)
{
    const double r = rate > 0.0 ? rate : 48000.0;
    sampleRate = (float) r;
    if (effects != nullptr)
        effects->prepare (r, blockSize);
    state.fill (0.0f);
    if (effects != nullptr)
        effects->reset();
}
} // namespace korvel::inserts

namespace korvel::rack
{
Rack::Rack() { inserts.reserve (kMaxInserts); }

Rack::~Rack() { clearInserts(); }

int Rack::addBuiltIn (int kind)
{
    auto insert = std::make_unique<Insert>();
    insert->type = 0;
    insert->fx = std::make_unique<inserts::BuiltIn> (kind);
    // Done before the insert joins the list, so it is ready to run as soon as the audio thread can
    // see it.
    insert->fx->prepare (sampleRate, blockSize);

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // A refused insert uses up no id. Ids start at 1, which leaves 0 free to mean a full rack.
        if ((int) inserts.size() < kMaxInserts)
        {
            insert->id = nextId++;
            const int id = insert->id;
            inserts.push_back (std::move (insert)); // room is reserved: no allocation here
            return id;
        }
    }
    return 0; // the refused insert goes here, after the unlock
}

int Rack::addPlaceholder (bool on, const juce::File& file, const juce::String& tessel,
                          const juce::String& name, const juce::String& state)
{
    auto insert = std::make_unique<Insert>();
    insert->type = 1;
    insert->on.store (on);
    insert->file = file;
    insert->tessel = tessel;
    insert->name = name;
    insert->state = state;

    // Declared after insert, so at either return the lock is released first and a refused insert
    // is freed outside it.
    const juce::SpinLock::ScopedLockType sl (lock);
    if ((int) inserts.size() >= kMaxInserts)
        return 0;
    insert->id = nextId++;
    inserts.push_back (std::move (insert)); // room is reserved: no allocation here
    return inserts.back()->id;
}

void Rack::clearInserts()
{
    std::vector<std::unique_ptr<Insert>> removed;
    removed.reserve (kMaxInserts); // becomes the rack's list in the swap
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // From here the audio thread finds an empty chain. Destroying a hosted plug-in closes its
        // editor windows, which must not happen under a spin lock.
        std::swap (inserts, removed);
    }
    for (auto& insert : removed)
        insert.reset(); // in chain order; each insert drops its plug-in before its effect
}

Insert* Rack::find (int id) const
{
    // Walks without the lock, so it must stay on the thread that changes the list. The pointer it
    // returns is good only until the inserts are cleared.
    for (auto& insert : inserts)
        if (insert->id == id)
            return insert.get();
    return nullptr;
}
} // namespace korvel::rack
