#pragma once

#include "Graph.h"
#include "Params.h"
#include "Sequencer.h"
#include "Transport.h"
#include "../link/Link.h"
#include "../rack/Rack.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace korvel
{
constexpr int kNumChannels = 8;
constexpr int kNumMacros = 9;
constexpr int kAuditionSize = 512; // ring slots; one stays free, so 511 entries wait at most
/** Bytes of MIDI one segment can route into one channel: every audition entry and sequenced
    event at 9 bytes each (JUCE keeps time, size and data), plus the block's live MIDI. */
constexpr int kChannelMidiBytes = (kAuditionSize - 1) * 9 + seq::kMaxEvents * 9 + 32768;

/** All the state the audio thread touches. Made once by the processor and never replaced. */
class Engine
{
public:
    /** The play head given to hosted plug-ins: it reports the engine's transport. */
    class PlayHead : public juce::AudioPlayHead
    {
    public:
        ~PlayHead() override = default;
        juce::Optional<PositionInfo> getPosition() const override;

        Transport transport;
    };

    struct Macro
    {
        std::atomic<float> value { 0.5f }; // normalised 0..1
        std::atomic<int> target { 0 };     // macro target code
    };

    struct Channel
    {
        Channel();
        std::atomic<float> params[kNumChanParams];
        Macro macros[kNumMacros];
        std::atomic<float> peakL { 0.0f };
        std::atomic<float> peakR { 0.0f };
        std::atomic<int> noteOns { 0 };
    };

    Engine();
    ~Engine();

    /** Sets channel parameter i of channel c (clamped to 0..7) from normalised n. Takes no lock. */
    void setChanNorm (int c, int i, float n);
    /** Gives channel its default macro targets and centres every macro (message thread). */
    void resetMacros (int channel);
    /** Sets the node parameter a kind-2 code addresses from normalised n, snapped to the
        parameter's positions; other codes do nothing. Takes no lock: message thread, or
        holding the graph's lock. */
    void setMacroLocked (int channel, int code, float n);

    /** Renders one segment into left and right (audio thread). live and sequenced hold the whole
        block; the events in [start, start + numSamples) belong to this segment. */
    void processSegment (float* left, float* right, int numSamples, const juce::MidiBuffer& live,
                         const juce::MidiBuffer& sequenced, int start, const Transport& transport);
    /** Runs the master inserts on the first numSamples of mixBus (skipped when the rack is
        busy), then the master volume, balance and mute into left and right (audio thread). */
    void processMaster (float* left, float* right, int numSamples);
    /** Appends a hosted effect as a master insert: its id, or 0 when plugin is missing or has
        no instance (plugin keeps it) or the rack is full (the plug-in is destroyed). Message thread. */
    int addMasterPlugin (std::unique_ptr<rack::Hosted>&& plugin);
    /** Routes one message into chanMidi[c] at position: transpose, octave, chord keyboard
        (sequenced notes only), velocity response and remembered keys; always MIDI channel 1. */
    void hostedMidi (int c, const juce::MidiMessage& message, int position, bool sequenced);

    /** An audition ring entry: velocity 0 is a note-off. */
    static std::uint32_t auditionEntry (int channel, int key, int velocity);
    /** Queues an audition entry for the next segment; false when the ring is full (message thread). */
    bool queueAudition (std::uint32_t entry);

    double sampleRate = 48000.0;
    int blockSize = 512;
    Channel channels[kNumChannels];
    std::atomic<float> master[kNumMasterParams];
    graph::Graph graphs[kNumChannels];
    rack::Rack rack;
    seq::Sequencer sequencer;
    juce::MidiBuffer liveMidi;
    juce::MidiBuffer seqMidi;
    std::atomic<int> chordPitchClass { -1 };
    std::atomic<int> chordNote { -1 };
    PlayHead playHead;
    std::int8_t liveNoteMap[kNumChannels][128];
    std::int8_t seqNoteMap[kNumChannels][128];
    // Written by prepareToPlay as well as the audio thread: relaxed atomics, read and written once per segment.
    std::atomic<float> mixGainL[kNumChannels] {};
    std::atomic<float> mixGainR[kNumChannels] {};
    bool graphLocked[kNumChannels] {};
    std::atomic<int> sideCount[kNumChannels] {};
    juce::AudioBuffer<float> chanOut[kNumChannels];
    juce::AudioBuffer<float> chanSide[kNumChannels];
    struct MixLast
    {
        float volume = std::numeric_limits<float>::quiet_NaN(), gain = 0.0f; // Volume in dB and its gain
        float theta = std::numeric_limits<float>::quiet_NaN(), cos = 0.0f, sin = 0.0f; // the pan angle and its sides
    };
    MixLast mixLast[kNumChannels]; // the mixer's last gains, audio thread only
    bool chanSilent[kNumChannels] {}; // chanOut holds only zeros this segment: its graph's Output has no feed
    int chanZeros[kNumChannels] {};   // leading samples of chanOut known to hold zeros (prepare clears it all)
    bool sideHeld[kNumChannels] {};   // a Sidechain Out added into chanSide since it was last cleared
    juce::MidiBuffer chanMidi[kNumChannels];
    juce::AudioBuffer<float> mixBus;
    float masterGain[2] { 1.0f, 1.0f };
    std::atomic<std::uint32_t> auditionRing[kAuditionSize] {};
    std::atomic<int> auditionWrite { 0 };
    std::atomic<int> auditionRead { 0 };
    link::Map links;
    // The learn state and the last incoming event live in links (learnArmed, learnedKey,
    // lastEvent, eventCounter): one copy, beside the table they serve.
    std::atomic<bool> play { false };
    std::atomic<bool> rewind { false };
    std::atomic<bool> playing { false };
    std::atomic<double> ppq { 0.0 };
    std::atomic<double> bpm { 120.0 };
    std::atomic<int> beatsPerBar { 4 };
    double ownPpq = 0.0;
    double hostBpm = 120.0;
    std::atomic<int> step { -1 };
    std::atomic<float> masterPeakL { 0.0f };
    std::atomic<float> masterPeakR { 0.0f };

private:
    /** Drains the audition ring into the channels at position 0. */
    void routeAudition();
    /** Routes the channel messages of block in [start, start + numSamples) on MIDI channels 1..8. */
    void routeBlockMidi (const juce::MidiBuffer& block, int start, int numSamples, bool sequenced);
    /** Try-locks the graphs, renders the channels in sidechain order into chanOut and
        chanSide, and releases the locks it got. */
    void renderChannels (int numSamples, const Transport& transport);
    /** Zeros the first n samples of chanOut[c], unless they are known to hold zeros. */
    void silenceOut (int c, int n);
    /** One channel's plan, feedback capture and alignment delay, its graph locked. */
    void renderGraph (int c, int numSamples, const Transport& transport, const int* sides);
    /** Volume, pan, on, mute and solo: every chanOut into mixBus, gains ramped over the segment. */
    void mixChannels (int numSamples);

    JUCE_DECLARE_NON_COPYABLE (Engine)
};
} // namespace korvel
