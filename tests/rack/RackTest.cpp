/*
 * Exercises the chain of inserts in a rack::Rack: adding built-in effects, finding them by id,
 * preparing them and clearing the chain. A built-in starts with the init values of its kind and,
 * for some kinds, with a master-effects object in which just its own section is switched on. The
 * rack's sampleRate and blockSize take effect when an insert is added, so they must be set
 * beforehand. Clearing closes a plug-in's editor before the plug-in is destroyed, and ids go on
 * counting across it.
 */
#include "../engine/FakePlugin.h"
#include "rack/EditorCloser.h"
#include "rack/Rack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvel;

TEST (Rack, IdsRunOneToEightThenRefuseAndNeverRestart)
{
    rack::Rack r;
    // i % 5 cycles the kinds 1, 2, 3, 4, 0, 1, 2, 3, so id 8 holds kind 3.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ (r.addBuiltIn (i % 5), i);
    // The full rack answers 0, which is not an id, and uses up no number: nextId stays 9, and the
    // insert added after clearing gets it.
    EXPECT_EQ (r.addBuiltIn (inserts::drive), 0);
    EXPECT_EQ (r.inserts.size(), 8u);
    EXPECT_EQ (r.nextId, 9);
    EXPECT_EQ (r.find (8)->fx->kind, 8 % 5);
    EXPECT_EQ (r.find (0), nullptr);

    r.clearInserts();
    EXPECT_TRUE (r.inserts.empty());
    // Clearing keeps the storage, so refilling to eight need not reallocate.
    EXPECT_GE (r.inserts.capacity(), 8u);
    EXPECT_EQ (r.addBuiltIn (inserts::wah), 9);
}

TEST (Rack, NewInsertsStartAtTheirInitValuesWithOnlyTheirOwnSection)
{
    struct Case
    {
        int kind;
        std::array<float, 6> params;
        int ownSwitch; // -1: no master effects
    };
    const Case cases[] = {
        { inserts::wah, { 50, 1, 0, 400, 60, 100 }, -1 },
        { inserts::phaser, { 1.6f, 80, 50, 50, 0, 0 }, -1 },
        { inserts::drive, { 6, 0, 100, 0, 0, 0 }, 58 },
        { inserts::width, { 130, 120, 0, 0, 0, 0 }, 63 },
        { inserts::limiter, { 0, -1, 200, 0, 0, 0 }, 67 },
        { 7, { 0, 0, 0, 0, 0, 0 }, -1 }, // an unknown kind is not refused
    };
    for (const auto& c : cases)
    {
        rack::Rack r;
        auto* insert = r.find (r.addBuiltIn (c.kind));
        ASSERT_NE (insert, nullptr) << c.kind;
        EXPECT_EQ (insert->type, 0);
        EXPECT_TRUE (insert->on.load());
        EXPECT_EQ (insert->plugin, nullptr);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ (insert->fx->params[i].load(), c.params[i]) << c.kind << " param " << i;
        EXPECT_EQ (insert->fx->effects != nullptr, c.ownSwitch >= 0) << c.kind;
        if (auto* e = insert->fx->effects.get())
        {
            // Of these switch rows the kind's own is on and the others are off: for Drive, row 58
            // reads 1 while 8, 51, 63 and 67 read 0.
            for (int row : { 8, 51, 58, 63, 67 })
                EXPECT_EQ (e->settings[row], row == c.ownSwitch ? 1.0f : 0.0f) << c.kind << " row " << row;
            EXPECT_EQ (e->settings.version.load(), 1 + 6);
            EXPECT_EQ (e->workLeft.size(), 512u);
            EXPECT_TRUE (e->snapNext);
        }
    }
}

TEST (Rack, KindTables)
{
    const char* ids[] = { "wah", "phaser", "drive", "width", "limiter" };
    const char* names[] = { "Wah", "Phaser", "Drive", "Stereo Width", "Limiter" };
    const int counts[] = { 6, 4, 4, 3, 3 };
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_STREQ (inserts::kindId (k), ids[k]);
        EXPECT_STREQ (inserts::kindName (k), names[k]);
        EXPECT_EQ (inserts::numParams (k), counts[k]);
        // One past the last parameter gives null, the same answer as a negative index or an
        // unknown kind.
        EXPECT_EQ (inserts::param (k, counts[k]), nullptr);
        for (int i = 0; i < counts[k]; ++i)
        {
            const auto* row = inserts::param (k, i);
            ASSERT_NE (row, nullptr);
            EXPECT_EQ (row->rest, 0.0f);
            EXPECT_EQ (row->kind, 0);
        }
    }
    for (int k : { -1, 5 })
    {
        EXPECT_STREQ (inserts::kindId (k), "");
        EXPECT_STREQ (inserts::kindName (k), "");
        EXPECT_EQ (inserts::numParams (k), 0);
        EXPECT_EQ (inserts::param (k, 0), nullptr);
    }
    EXPECT_EQ (inserts::param (0, -1), nullptr);
    EXPECT_STREQ (inserts::param (inserts::limiter, 2)->id, "release");
    EXPECT_FLOAT_EQ (inserts::param (inserts::wah, 1)->skew, 0.4f);

    // The Drive, Width and Limiter parameters feed settings rows with the same range and default.
    const int firstRow[] = { 0, 0, 59, 64, 68 };
    // The first parameter row follows the kind's switch row, so Drive's four compare with rows 59
    // to 62. The zeros for Wah and Phaser are placeholders that are not read, because the loop
    // starts at Drive.
    for (int k = inserts::drive; k <= inserts::limiter; ++k)
        for (int i = 0; i < counts[k]; ++i)
        {
            const auto& spec = Halvard::masterSpecs()[firstRow[k] + i];
            const auto* row = inserts::param (k, i);
            EXPECT_EQ (row->min, spec.min) << k << ":" << i;
            EXPECT_EQ (row->max, spec.max) << k << ":" << i;
            EXPECT_EQ (row->init, spec.def) << k << ":" << i;
        }
}

TEST (Rack, PreparingAtNoRateUses48000AndClearsState)
{
    rack::Rack r;
    r.sampleRate = 0.0;
    r.blockSize = 16;
    auto* limiter = r.find (r.addBuiltIn (inserts::limiter));
    EXPECT_EQ (limiter->fx->sampleRate, 48000.0f);
    EXPECT_EQ (limiter->fx->effects->sampleRate, 48000.0);
    // A block of 16 still gets 64 entries of work space.
    EXPECT_EQ (limiter->fx->effects->workLeft.size(), 64u);

    auto* wah = r.find (r.addBuiltIn (inserts::wah));
    wah->fx->state.fill (0.25f);
    wah->fx->prepare (44100.0, 256);
    EXPECT_EQ (wah->fx->sampleRate, 44100.0f);
    for (float s : wah->fx->state)
        EXPECT_EQ (s, 0.0f);
}

namespace
{
// Never handed to the rack: constructing it is enough for clearInserts to reach it. It asks the
// processor for its name, so the call must come while the plug-in is alive.
struct Recorder : rack::EditorCloser
{
    explicit Recorder (std::vector<std::string>& e) : events (e) {}
    void closeEditorOf (juce::AudioProcessor* p) override { events.push_back ("close " + p->getName().toStdString()); }
    std::vector<std::string>& events;
};
} // namespace

TEST (Rack, ClearingClosesEachPluginWindowThenReleasesInChainOrder)
{
    // Declared first so that it outlives the closer and the plug-ins, whose end writes to it.
    std::vector<std::string> events;
    Recorder closer (events);
    rack::Rack r;
    for (const char* name : { "A", "B" })
    {
        auto insert = std::make_unique<rack::Insert>();
        insert->type = 1;
        insert->plugin = test::fakePlugin (0, [&events, name] { events.push_back (std::string ("gone ") + name); }, name);
        // The insert is built by hand here, so its id has to be taken from nextId by hand too.
        insert->id = r.nextId++;
        r.inserts.push_back (std::move (insert));
    }
    r.clearInserts();
    // The fake reports "Fake" as its processor name; the order is what counts.
    const std::vector<std::string> expected { "close Fake", "gone A", "close Fake", "gone B" };
    EXPECT_EQ (events, expected);
    EXPECT_EQ (r.nextId, 3);
}
