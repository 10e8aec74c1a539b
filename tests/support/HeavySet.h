#pragma once

// The heaviest set a user builds, for the real-time tests and the engine benchmark: eight
// channels, each a Fixture Synth playing through a graph that holds every built-in effect
// type (a feedback loop and a sidechain included), four patterns per channel switched at
// every bar, and the master Drive, Stereo Width and Limiter on. No test framework here: the
// benchmarks use it too.

#include "Fixtures.h"
#include "Messages.h"
#include "OfflineHost.h"

#include "engine/Engine.h"
#include "engine/KorvelProcessor.h"
#include "engine/NodeParams.h"
#include "rack/Rack.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace korvel::test
{
class HeavySet
{
public:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;
    static constexpr int kPatterns = 4; // slots 0..3 of every channel hold notes

    /** Prepares the processor at 48 kHz and 512 samples and builds the set on it, its own clock
        playing at 120 BPM. Runs the message loop while the synths load (message thread). An
        empty text on success, else what failed. */
    juce::String build (const juce::File& fixtureDir)
    {
        host.prepare (kRate, kBlock);
        const auto synth = installFixture (fixtureDir, "FixtureSynth");
        if (synth == juce::File())
            return "FixtureSynth is not in " + fixtureDir.getFullPathName();

        auto& e = engine();
        int loaded = 0, failed = 0;
        juce::String error;
        for (int c = 0; c < kNumChannels; ++c)
        {
            int instrument = 0;
            if (auto text = buildGraph (c, instrument); text.isNotEmpty())
                return text;
            host.proc().loadNodePlugin (c, instrument, { synth, {} }, [&loaded, &failed, &error] (const juce::String& text)
            {
                ++(text.isEmpty() ? loaded : failed);
                error = text;
            });
            for (int slot = 0; slot < kPatterns; ++slot)
                e.sequencer.set (c, slot, pattern (c, slot));
            e.sequencer.chans[c].selected.store (0);
            e.channels[c].params[chan::pan].store (-0.8f + 1.6f * (float) c / (float) (kNumChannels - 1));
        }
        if (! pumpUntil ([&] { return loaded + failed == kNumChannels; }, 60000))
            return "the synths did not load in time";
        if (failed > 0)
            return "a synth did not load: " + error;

        for (const int kind : { inserts::drive, inserts::width, inserts::limiter })
        {
            rack::Insert* insert = nullptr;
            for (auto& i : e.rack.inserts)
                if (i->fx != nullptr && i->fx->kind == kind)
                    insert = i.get();
            if (insert == nullptr)
                insert = e.rack.find (e.rack.addBuiltIn (kind));
            if (insert == nullptr)
                return "the master rack has no room for its inserts";
            insert->on.store (true);
        }
        e.play.store (true);
        return {};
    }

    /** Renders one block with midi as the host's input, choosing every channel's next pattern
        when a new bar began, and moving the host's play head on while it plays. Allocates
        nothing of its own (audio thread). */
    juce::AudioBuffer<float>& renderBlock (juce::MidiBuffer& midi)
    {
        auto& e = engine();
        const auto bar = (long long) std::floor (e.ppq.load() / juce::jmax (1, e.beatsPerBar.load()));
        if (bar != lastBar)
        {
            lastBar = bar;
            for (auto& chan : e.sequencer.chans)
                chan.selected.store ((chan.selected.load() + 1) % kPatterns);
        }

        auto& out = host.output;
        out.clear();
        host.proc().processBlock (out, midi);

        auto& position = host.head.position;
        if (host.head.hasPosition && position.getIsPlaying())
        {
            const double ppq = position.getPpqPosition().orFallback (0.0)
                             + kBlock * position.getBpm().orFallback (120.0) / (60.0 * kRate);
            position.setPpqPosition (ppq);
            position.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        }
        return out;
    }

    /** Renders blocks blocks without input. */
    void render (int blocks)
    {
        juce::MidiBuffer none;
        for (int i = 0; i < blocks; ++i)
            renderBlock (none);
    }

    KorvelProcessor& proc() { return host.proc(); }
    Engine& engine() { return host.engine(); }

    OfflineHost host;

private:
    /** Synth, Vowel, Filter, Saturator, Trance Gate, Dyn EQ, Phaser, Wah, Sync Delay and Reverb
        in a row into the Output; a Feedback node from the Wah back into the Saturator; a
        Sidechain Out after the Reverb, and from channel 2 on a Sidechain In of the previous
        channel into the Dyn EQ's SC. Reverb voicing, filter type and saturator mode differ
        from channel to channel. */
    juce::String buildGraph (int c, int& instrument)
    {
        using namespace graph;
        auto& g = engine().graphs[c];
        g.clear();
        const int chain[] = { vsti, vowel, filter, saturator, gate, dyneq, phaser, wah, delay, reverb };
        int uids[10] {};
        float x = 40.0f;
        for (int i = 0; i < 10; ++i, x += 200.0f)
        {
            auto* node = g.addNode (chain[i], { x, 220.0f }, true); // fresh: every effect audible
            if (node == nullptr)
                return "no room for a node";
            uids[i] = node->uid;
        }
        instrument = uids[0];
        g.find (uids[2])->set (0, (float) (c * 5 % 38)); // filter type
        g.find (uids[3])->set (0, (float) (c % 4));      // saturator mode
        g.find (uids[9])->set (0, (float) c);            // reverb voicing

        const int out = g.nodes[0]->uid;
        auto* loop = g.addNode (feedback, { 1200.0f, 420.0f }, true);
        auto* side = g.addNode (scout, { 2120.0f, 420.0f }, true);
        if (loop == nullptr || side == nullptr)
            return "no room for a node";
        loop->set (0, 0.3f);
        bool wired = true;
        for (int i = 0; i + 1 < 10; ++i)
            wired = wired && g.connect (uids[i], uids[i + 1], 0) == 0;
        wired = wired && g.connect (uids[9], out, 0) == 0 && g.connect (uids[9], side->uid, 0) == 0
             && g.connect (uids[7], loop->uid, 0) == 0 && g.connect (loop->uid, uids[3], 0) == 0;
        if (c > 0)
        {
            auto* listen = g.addNode (key, { 40.0f, 420.0f }, true);
            if (listen == nullptr)
                return "no room for a node";
            listen->set (c - 1, 1.0f);
            wired = wired && g.connect (listen->uid, uids[5], 1) == 0;
        }
        return wired ? juce::String() : "channel " + juce::String (c + 1) + " did not wire";
    }

    /** One bar of sixteenths on a channel's own keys with a two-note chord on each beat;
        every slot its own keys. */
    static seq::Pattern pattern (int c, int slot)
    {
        seq::Pattern p;
        p.bars = 1;
        p.loopEnd = 4 * seq::kTicksPerQuarter;
        const int base = 40 + 4 * c + 2 * slot;
        for (int i = 0; i < 16; ++i)
        {
            const int at = i * seq::kTicksPerQuarter / 4;
            p.notes.push_back ({ at, 20, base + (i * 7) % 12, 60 + 4 * (i % 8) });
            if (i % 4 == 0)
                p.notes.push_back ({ at, 80, base + 12, 90 });
        }
        return p;
    }

    long long lastBar = -1;
};
} // namespace korvel::test
