// Writing and reading a whole set file, in ms: eight graphs filled to 40 nodes and 32
// patterns of 512 notes on every channel. Writing is the save (capture, text, atomic file
// write); reading is the load (the untrusted-XML file reader, then applying the set).

#include "FullGraph.h"

#include "engine/KorvelProcessor.h"
#include "sets/SafeXml.h"
#include "tests/support/FreshHome.h"
#include "tests/support/Messages.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <string>

namespace
{
constexpr int kNotesPerPattern = 512;

/** Four bars of notes spread over the keys and velocities, no two alike. */
korvel::seq::Pattern fullPattern (int channel, int slot)
{
    korvel::seq::Pattern p;
    p.bars = 4;
    p.loopEnd = 16 * korvel::seq::kTicksPerQuarter;
    for (int i = 0; i < kNotesPerPattern; ++i)
        p.notes.push_back ({ i * 3, 1 + (i * 7 + slot) % 90, 24 + (i * 5 + channel + slot) % 80, 1 + (i + slot) % 127 });
    return p;
}

/** JUCE up, HOME in a fresh folder, and a processor holding the full set. */
struct FullSet
{
    FullSet()
    {
        for (int c = 0; c < korvel::kNumChannels; ++c)
        {
            if (error = korvel::bench::fullGraph (processor.engine->graphs[c]); ! error.empty())
                return;
            for (int slot = 0; slot < 32; ++slot)
                processor.engine->sequencer.set (c, slot, fullPattern (c, slot));
        }
        file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Bench Full.qset");
    }

    korvel::test::FreshHome home { "korvel-bench" };
    juce::ScopedJuceInitialiser_GUI juce;
    KorvelProcessor processor;
    juce::File file;
    std::string error;
};

void BM_SetWrite (benchmark::State& state)
{
    auto set = std::make_unique<FullSet>();
    if (! set->error.empty())
    {
        state.SkipWithError (set->error.c_str());
        return;
    }
    for (auto _ : state)
        if (const auto result = set->processor.saveSetAs (set->file); result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            break;
        }
    state.counters["bytes"] = (double) set->file.getSize();
    set->file.deleteFile();
}

void BM_SetRead (benchmark::State& state)
{
    auto set = std::make_unique<FullSet>();
    if (! set->error.empty() || set->processor.saveSetAs (set->file).failed())
    {
        state.SkipWithError ("the set could not be made");
        return;
    }
    for (auto _ : state)
    {
        const auto xml = korvel::sets::readUntrustedXmlFile (set->file);
        if (xml == nullptr || ! set->processor.applySet (*xml))
        {
            state.SkipWithError ("the set did not read back");
            break;
        }
        state.PauseTiming();
        korvel::test::pumpFor (1); // the restore chain's posted start, outside the timing
        state.ResumeTiming();
    }
    int notes = 0;
    for (auto& chan : set->processor.engine->sequencer.chans)
        for (auto& slot : chan.patterns)
            notes += (int) slot.notes.size();
    state.counters["notes"] = notes;
    state.counters["nodes"] = (double) set->processor.engine->graphs[7].nodes.size();
    set->file.deleteFile();
}
} // namespace

BENCHMARK (BM_SetWrite)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SetRead)->Unit (benchmark::kMillisecond);
