#pragma once

#include "engine/KorvelProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvel::test
{
/** A host's transport as the processor's play head reports it; no position when unset. */
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        return position;
    }

    bool hasPosition = false;
    PositionInfo position;
};

/** Drives a KorvelProcessor offline: prepare, then blocks of audio with a chosen transport and MIDI. */
class OfflineHost
{
public:
    OfflineHost() : processor (std::make_unique<KorvelProcessor>()) { processor->setPlayHead (&head); }
    ~OfflineHost() { processor->setPlayHead (nullptr); }

    void prepare (double sampleRate, int blockSize)
    {
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        output.setSize (2, juce::jmax (1, blockSize));
    }

    /** Sets the host transport; playing at tempo from ppq, in 4/4 unless given. */
    void setTransport (double bpm, double ppq, bool playing, int numerator = 4, int denominator = 4)
    {
        head.hasPosition = true;
        head.position.setBpm (bpm);
        head.position.setPpqPosition (ppq);
        head.position.setPpqPositionOfLastBarStart (0.0);
        head.position.setIsPlaying (playing);
        head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });
    }

    /** Renders one block of numSamples with midi; the output stays in output. */
    juce::AudioBuffer<float>& run (int numSamples, juce::MidiBuffer midi = {}, int numChannels = 2)
    {
        output.setSize (numChannels, numSamples, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            output.clear (ch, 0, numSamples);
        processor->processBlock (output, midi);
        return output;
    }

    /** Renders blocks of blockSize until numSamples were rendered. */
    void runFor (int numSamples, int blockSize)
    {
        for (int done = 0; done < numSamples; done += blockSize)
            run (juce::jmin (blockSize, numSamples - done));
    }

    KorvelProcessor& proc() { return *processor; }
    korvel::Engine& engine() { return *processor->engine; }

    HostPlayHead head;
    std::unique_ptr<KorvelProcessor> processor;
    juce::AudioBuffer<float> output;
};
} // namespace korvel::test
