#pragma once

#include "FakePlugin.h"

#include "engine/Graph.h"
#include "rack/Hosted.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace korvel::test
{
/** An instrument that writes level to both outputs for the whole block and counts the
    note-ons it is played with. It then empties the MIDI buffer, as JUCE's VST3 and LV2
    hosts do before handing back a plug-in's MIDI output. */
class LevelSource final : public QuietInstance
{
public:
    LevelSource() : QuietInstance ("Render Fixture", BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (const auto event : midi)
            if (event.getMessage().isNoteOn())
                ++noteOns;
        midi.clear();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level.load(), buffer.getNumSamples());
    }

    std::atomic<float> level { 0.0f };
    int noteOns = 0;
};

/** An effect that passes audio through, counts the MIDI events it is given and, as JUCE's
    VST3 and LV2 hosts do with a plug-in's MIDI output, leaves a note in the buffer. */
class NoteWritingEffect final : public QuietInstance
{
public:
    NoteWritingEffect()
        : QuietInstance ("Render Fixture", BusesProperties()
                                               .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        received += midi.getNumEvents();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    }

    int received = 0;
};

template <typename Instance>
std::unique_ptr<rack::Hosted> hostedOf (std::unique_ptr<Instance> instance)
{
    return std::make_unique<rack::Hosted> (std::move (instance), juce::File ("/fixture/Render.vst3"), "Render");
}

/** Adds to g a VSTi playing a LevelSource at level, wired to dst: g's first node (its
    Output after clear) when 0, nothing when negative. Returns the source. */
inline LevelSource* levelSourceInto (graph::Graph& g, float level, int dst = 0, juce::Point<float> at = { 40.0f, 220.0f })
{
    auto instance = std::make_unique<LevelSource>();
    auto* raw = instance.get();
    raw->level = level;
    auto* node = g.addNode (graph::vsti, at, true);
    g.setPlugin (node->uid, hostedOf (std::move (instance)));
    if (dst >= 0)
        g.connect (node->uid, dst != 0 ? dst : g.nodes[0]->uid, 0);
    return raw;
}

/** A built-in effect that records what the render hands it and leaves the audio alone. */
class RecordingDsp final : public graph::NodeDsp
{
public:
    void prepare (double, int) override {}
    void reset() override {}
    void process (float*, float*, int numSamples, const float* keyL, const float* keyR,
                  const Transport&, const float* params) override
    {
        ++calls;
        samples = numSamples;
        keyLeft = keyL != nullptr ? keyL[0] : -1.0f;
        keyRight = keyR != nullptr ? keyR[0] : -1.0f;
        snapshot.assign (params, params + graph::kNumNodeParams);
        seenMidi = midi;
    }
    void noteOn() override { ++noteOns; }

    int calls = 0, noteOns = 0, samples = 0;
    float keyLeft = 0.0f, keyRight = 0.0f; // first key sample; -1 for a null key
    std::vector<float> snapshot;
    const juce::MidiBuffer* seenMidi = nullptr;
};
} // namespace korvel::test
