#include "Engine.h"

#include <cstring>

namespace korvel
{
juce::Optional<juce::AudioPlayHead::PositionInfo> Engine::PlayHead::getPosition() const
{
    PositionInfo info;
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { transport.numerator, transport.denominator });
    info.setPpqPosition (transport.ppq);
    info.setPpqPositionOfLastBarStart (transport.barStartPpq);
    info.setBpm (transport.bpm);
    const double tempo = transport.bpm > 1.0 ? transport.bpm : 120.0;
    const double seconds = 60.0 * transport.ppq / tempo;
    info.setTimeInSeconds (seconds);
    info.setTimeInSamples ((juce::int64) (transport.sampleRate * seconds)); // truncated toward zero
    info.setIsPlaying (transport.playing);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}

Engine::Channel::Channel()
{
    for (int i = 0; i < kNumChanParams; ++i)
        params[i].store (chanParamInfo (i).defaultValue);
}

Engine::Engine()
{
    for (auto& g : graphs)
        g.clear();
    for (int i = 0; i < kNumMasterParams; ++i)
        master[i].exchange (masterParamInfo (i).defaultValue);
    std::memset (liveNoteMap, -1, sizeof (liveNoteMap));
    std::memset (seqNoteMap, -1, sizeof (seqNoteMap));
    for (int c = 0; c < kNumChannels; ++c)
    {
        graphs[c].makeDefault();
        resetMacros (c);
        // The most one segment routes into one channel, at 9 bytes per short event (JUCE stores
        // time, size and data): a full audition ring, every sequenced event, plus all live bytes.
        chanMidi[c].ensureSize (kChannelMidiBytes);
    }
}

Engine::~Engine()
{
    for (auto& g : graphs)
        g.clear();
    rack.clearInserts();
}

void Engine::setChanNorm (int c, int i, float n)
{
    if (i < 0 || i >= kNumChanParams)
        return;
    channels[juce::jlimit (0, kNumChannels - 1, c)].params[i].store (plainFromNorm (chanParamInfo (i), n), std::memory_order_relaxed);
}

void Engine::processSegment (float* left, float* right, int numSamples, const juce::MidiBuffer& live,
                             const juce::MidiBuffer& sequenced, int start, const Transport& transport)
{
    playHead.transport = transport;

    for (auto& m : chanMidi)
        m.clear();

    routeAudition();
    routeBlockMidi (live, start, numSamples, false);
    routeBlockMidi (sequenced, start, numSamples, true);

    // Every channel buffer holds blockSize samples; a longer segment is not ours to render.
    const bool fits = numSamples > 0 && numSamples <= juce::jmin (blockSize, mixBus.getNumSamples());
    if (fits)
    {
        renderChannels (numSamples, transport);
        mixChannels (numSamples);
    }
    else
        mixBus.clear();

    // The master inserts and the master stage, from mixBus into the host's output.
    processMaster (left, right, numSamples);
}
} // namespace korvel
