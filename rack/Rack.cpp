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
    };
    constexpr KindRow kKinds[] = {
        { "wah", "Wah", 6 },
        { "phaser", "Phaser", 4 },
        { "drive", "Drive", 4 },
        { "width", "Stereo Width", 3 },
        { "limiter", "Limiter", 3 },
    };
    bool known (int kind) { return kind >= 0 && kind < 5; }
} // namespace

const char* kindId (int kind) { return known (kind) ? kKinds[kind].id : ""; }
const char* kindName (int kind) { return known (kind) ? kKinds[kind].name : ""; }
int numParams (int kind) { return known (kind) ? kKinds[kind].numParams : 0; }

void BuiltIn::prepare (double rate, int)
{
    sampleRate = (float) rate;
    state.fill (0.0f);
}
} // namespace korvel::inserts

namespace korvel::rack
{
Rack::Rack() { inserts.reserve (kMaxInserts); }

Rack::~Rack() { clearInserts(); }

int Rack::addBuiltIn (int kind)
{
    if (inserts::numParams (kind) == 0 || (int) inserts.size() >= kMaxInserts)
        return -1;

    auto insert = std::make_unique<Insert>();
    insert->type = 0;
    insert->fx = std::make_unique<inserts::BuiltIn> (kind);
    insert->fx->prepare (sampleRate, blockSize);
    insert->id = nextId++;
    const int id = insert->id;

    const juce::SpinLock::ScopedLockType sl (lock);
    inserts.push_back (std::move (insert)); // room for eight is reserved: no allocation here
    return id;
}

void Rack::clearInserts()
{
    std::vector<std::unique_ptr<Insert>> old;
    old.reserve (kMaxInserts);
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (old, inserts);
    }
    for (auto& insert : old)
        insert->plugin.reset();
    old.clear();
}

Insert* Rack::find (int id) const
{
    for (auto& insert : inserts)
        if (insert->id == id)
            return insert.get();
    return nullptr;
}
} // namespace korvel::rack
