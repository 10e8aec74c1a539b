#pragma once

#include "Abi.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvel::clap
{
/** The processor's play head: the host transport of the block being processed,
    or no position at all when the host sends none (the processor then runs its
    own clock). Set and read on the audio thread only. */
class HostPlayHead : public juce::AudioPlayHead
{
public:
    /** The transport of the current block, or nullptr; valid until the block ends. */
    const clap_event_transport_t* transport = nullptr;
    double sampleRate = 44100.0;

    juce::Optional<PositionInfo> getPosition() const override;

    /** The host's fixed-point transport as JUCE's position. */
    static PositionInfo toPosition (const clap_event_transport_t& transport, double sampleRate);
};
} // namespace korvel::clap
