// The sequencer's render, in ns per block: eight channels each playing a 2048-note pattern at
// 48 kHz and 120 BPM, with 512- and 4096-sample blocks. The transport runs on from block to
// block, so every pass goes through the patterns' loops, retriggers and note-off schedules.

#include "engine/Sequencer.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace korvel;

seq::Pattern densePattern (int channel)
{
    seq::Pattern p;
    p.loopEnd = 0; // both bars, 768 ticks
    p.swing = 58;
    for (int i = 0; i < seq::kMaxNotes; ++i)
        p.notes.push_back ({ i * 768 / seq::kMaxNotes, 1 + (i * 7 + channel) % 48, 36 + (i * 5 + channel) % 64,
                             1 + i % 127 });
    return p;
}

void BM_SequencerRender (benchmark::State& state)
{
    const int block = (int) state.range (0);
    auto sequencer = std::make_unique<seq::Sequencer>();
    for (int c = 0; c < 8; ++c)
        sequencer->set (c, 0, densePattern (c));

    juce::MidiBuffer out;
    out.ensureSize ((size_t) seq::kMaxEvents * 9);

    Transport t;
    t.sampleRate = 48000.0;
    t.bpm = 120.0;
    t.playing = true;
    long long done = 0;
    long long events = 0;
    for (auto _ : state)
    {
        t.ppq = (double) done * t.bpm / (60.0 * t.sampleRate);
        sequencer->render (out, t, block);
        events += out.getNumEvents();
        benchmark::DoNotOptimize (out.data.begin());
        done += block;
    }
    state.counters["events_per_block"] = benchmark::Counter ((double) events / (double) state.iterations());
}
BENCHMARK (BM_SequencerRender)->Arg (512)->Arg (4096);
} // namespace
