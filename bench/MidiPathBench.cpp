// The MIDI path of one host block in ns per block: 48 kHz, 512 samples, own clock at 120 BPM.
// 128 host events (notes and controllers on MIDI channels 1..8) meet 256 full link slots
// that none of them matches, so each scans the whole table, then routes into its channel;
// all eight channels play a dense one-bar pattern. Every graph is a lone Output, so the
// audio side is as small as the engine allows; BM_MidiPathFloor runs the same processor
// stopped and without events, and the difference between the two is the MIDI path.

#include "BenchSupport.h"

#include "engine/KorvelProcessor.h"
#include "tests/support/FreshHome.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{
using korvel::bench::kBlock;
using korvel::bench::kRate;
constexpr int kHostEvents = 128;

/** JUCE running, and HOME in a fresh folder, so no user settings file shapes the processor. */
void setUpOnce()
{
    struct Setup
    {
        korvel::test::FreshHome home { "korvel-bench" };
        juce::ScopedJuceInitialiser_GUI juce;
    };
    static Setup setup;
}

/** Links 256 sources on MIDI channel 16 (notes and controllers 0..127) to distinct targets. */
bool fillLinks (korvel::link::Map& links)
{
    using korvel::link::Target;
    for (int s = 0; s < korvel::link::Map::kNumSlots; ++s)
    {
        const korvel::link::Source source { s < 128 ? 1 : 2, 15, s % 128 };
        const Target target (Target::nodeParam, s % 8, 2 + (s / 8) % 4, s / 32);
        if (links.assign (source, target, korvel::link::knob) < 0)
            return false;
    }
    for (auto& slot : links.slots)
        if (slot.key.load() < 0)
            return false;
    return true;
}

/** Links every source of hostEvents (MIDI channels 1..8: keys 60..63, controllers 1 and 74)
    to a target of its own, the kinds mixed and the modes with them, and fills the rest of
    the table with sources no event sends; so each event applies at least one code. */
bool fillMatchingLinks (korvel::link::Map& links)
{
    using korvel::link::Target;
    int made = 0;
    for (int channel = 0; channel < 8; ++channel)
        for (int number : { 60, 61, 62, 63, 1, 74 })
        {
            const korvel::link::Source source { number < 60 ? 2 : 1, channel, number };
            const int k = made++;
            const Target targets[] = {
                { Target::chanParam, channel, korvel::chan::volume }, { Target::macro, channel, k % 9 },
                { Target::bank, channel, 0 }, { Target::variation, channel, 0 }, { Target::nodeOn, channel, 1 },
                { Target::nodeParam, channel, 1, 0 }, { Target::pluginParam, channel, 1, k }, { Target::chanParam, channel, korvel::chan::pan },
            };
            if (links.assign (source, targets[k % 8], k % 3) < 0)
                return false;
        }
    for (int s = 0; made < korvel::link::Map::kNumSlots; ++s)
    {
        const korvel::link::Source source { 1 + s % 2, 15, s / 2 };
        if (links.assign (source, Target (Target::nodeParam, s % 8, 2 + s, 0), korvel::link::knob) < 0)
            return false;
        ++made;
    }
    for (auto& slot : links.slots)
        if (slot.key.load() < 0)
            return false;
    return true;
}

/** One bar of four-note chords on every sixteenth, each an eighth of a beat long. */
korvel::seq::Pattern densePattern (int channel)
{
    korvel::seq::Pattern p;
    p.bars = 1;
    p.loopStart = 0;
    p.loopEnd = 4 * korvel::seq::kTicksPerQuarter;
    for (int tick = 0; tick < p.loopEnd; tick += korvel::seq::kTicksPerQuarter / 4)
        for (int k : { 0, 4, 7, 11 })
            p.notes.push_back ({ tick, korvel::seq::kTicksPerQuarter / 8, 48 + channel + k, 100 });
    return p;
}

/** Every fourth sample one event; per MIDI channel a cycle of note-on, controller, note-off, controller. */
juce::MidiBuffer hostEvents()
{
    juce::MidiBuffer midi;
    for (int i = 0; i < kHostEvents; ++i)
    {
        const int channel = i % 8 + 1;
        const int round = i / 8;
        const int key = 60 + (round / 4) % 12;
        juce::MidiMessage m;
        switch (round % 4)
        {
            case 0: m = juce::MidiMessage::noteOn (channel, key, (juce::uint8) 100); break;
            case 1: m = juce::MidiMessage::controllerEvent (channel, 1, round * 8 % 128); break;
            case 2: m = juce::MidiMessage::noteOff (channel, key); break;
            default: m = juce::MidiMessage::controllerEvent (channel, 74, 127 - round * 8 % 128); break;
        }
        midi.addEvent (m, i * (kBlock / kHostEvents));
    }
    return midi;
}

struct Rig
{
    Rig()
    {
        setUpOnce();
        processor = std::make_unique<KorvelProcessor>();
        auto& e = *processor->engine;
        for (auto& g : e.graphs)
        {
            g.clear();
            g.replan();
        }
        e.master[korvel::mst::followDaw] = 0.0f;
        e.master[korvel::mst::tempo] = 120.0f;
        e.master[korvel::mst::midiChord] = 0.0f;
        processor->setRateAndBufferSizeDetails (kRate, kBlock);
        processor->prepareToPlay (kRate, kBlock);
        output.setSize (2, kBlock);
    }

    void run (juce::MidiBuffer& midi) { processor->processBlock (output, midi); }

    std::unique_ptr<KorvelProcessor> processor;
    juce::AudioBuffer<float> output;
};

void BM_MidiPath (benchmark::State& state)
{
    Rig rig;
    auto& e = *rig.processor->engine;
    if (! fillLinks (e.links))
    {
        state.SkipWithError ("link table not full");
        return;
    }
    for (int c = 0; c < korvel::kNumChannels; ++c)
        e.sequencer.set (c, 0, densePattern (c));
    e.play = true;

    auto midi = hostEvents();
    rig.run (midi);
    // The path is really taken: channel 1 gets its live events plus the chord at tick 0.
    if (e.seqMidi.getNumEvents() < 4 * korvel::kNumChannels || e.chanMidi[0].getNumEvents() < kHostEvents / 8 + 4)
    {
        state.SkipWithError ("events did not reach the channels");
        return;
    }

    for (auto _ : state)
    {
        rig.run (midi);
        benchmark::DoNotOptimize (e.chanMidi[7].data.getRawDataPointer());
        benchmark::ClobberMemory();
    }
}

// The same block with every event matching a link: the codes are applied, so the numbers
// show what the link step itself costs beside the plain scan of BM_MidiPath.
void BM_MidiPathLinked (benchmark::State& state)
{
    Rig rig;
    auto& e = *rig.processor->engine;
    if (! fillMatchingLinks (e.links))
    {
        state.SkipWithError ("link table not full");
        return;
    }
    for (int c = 0; c < korvel::kNumChannels; ++c)
        e.sequencer.set (c, 0, densePattern (c));
    e.play = true;

    auto midi = hostEvents();
    const int before = e.links.lastEvent.load();
    rig.run (midi);
    if (e.links.lastEvent.load() == before || e.liveMidi.getNumEvents() > kHostEvents / 4)
    {
        state.SkipWithError ("events were not taken by their links");
        return;
    }

    for (auto _ : state)
    {
        rig.run (midi);
        benchmark::DoNotOptimize (e.channels[7].params[korvel::chan::volume].load());
        benchmark::ClobberMemory();
    }
}

void BM_MidiPathFloor (benchmark::State& state)
{
    Rig rig;
    auto& e = *rig.processor->engine;
    if (! fillLinks (e.links))
    {
        state.SkipWithError ("link table not full");
        return;
    }
    juce::MidiBuffer none;
    for (auto _ : state)
    {
        rig.run (none);
        benchmark::DoNotOptimize (rig.output.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_MidiPath);
BENCHMARK (BM_MidiPathLinked);
BENCHMARK (BM_MidiPathFloor);
