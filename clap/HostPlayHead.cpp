/*
 * Turns a CLAP transport event into JUCE's position info. Tempo, time signature, beats and seconds
 * are filled only when the host flags them as present, so the processor can tell a missing value
 * from a zero; the three play states are set every time.
 */
#include "HostPlayHead.h"

#include <cmath>

namespace korvel::clap
{
namespace
{
// Fixed point: half of CLAP_BEATTIME_FACTOR is 0.5 beats.
double beats (clap_beattime t) { return (double) t / (double) CLAP_BEATTIME_FACTOR; }
double seconds (clap_sectime t) { return (double) t / (double) CLAP_SECTIME_FACTOR; }
} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    if (transport == nullptr)
        return {};
    return toPosition (*transport, sampleRate);
}

juce::AudioPlayHead::PositionInfo HostPlayHead::toPosition (const clap_event_transport_t& t, double sampleRate)
{
    PositionInfo info;
    const auto has = [&t] (uint32_t flag) { return (t.flags & flag) != 0; };

    if (has (CLAP_TRANSPORT_HAS_TEMPO))
        info.setBpm (t.tempo);

    // A zero in either half is no usable signature, so it stays unset even when flagged.
    if (has (CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && t.tsig_num > 0 && t.tsig_denom > 0)
        info.setTimeSignature (TimeSignature { t.tsig_num, t.tsig_denom });

    if (has (CLAP_TRANSPORT_HAS_BEATS_TIMELINE))
    {
        info.setPpqPosition (beats (t.song_pos_beats));
        info.setPpqPositionOfLastBarStart (beats (t.bar_start));
        info.setBarCount (t.bar_number);
        info.setLoopPoints (LoopPoints { beats (t.loop_start_beats), beats (t.loop_end_beats) });
    }

    if (has (CLAP_TRANSPORT_HAS_SECONDS_TIMELINE))
    {
        const auto time = seconds (t.song_pos_seconds);
        info.setTimeInSeconds (time);
        // Derived from seconds: 1.5 s at 48000 Hz is sample 72000.
        info.setTimeInSamples ((int64_t) std::llround (time * sampleRate));
    }

    info.setIsPlaying (has (CLAP_TRANSPORT_IS_PLAYING));
    info.setIsRecording (has (CLAP_TRANSPORT_IS_RECORDING));
    info.setIsLooping (has (CLAP_TRANSPORT_IS_LOOP_ACTIVE));
    return info;
}
} // namespace korvel::clap
