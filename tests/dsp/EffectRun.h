/*
 * Feeds an effect with consecutive slices of two caller-owned buffers, edited in place, and builds
 * the 48 kHz transport such a run starts from.
 */
#pragma once

#include "engine/NodeDsp.h"

#include <algorithm>
#include <vector>

namespace korvel::test
{
/** Runs an effect over whole stereo buffers in blocks, as a segment render would. */
inline void runBlocks (graph::NodeDsp& fx, std::vector<float>& left, std::vector<float>& right,
                       Transport transport, const float* params, int blockSize = 512)
{
    const double quartersPerSample = transport.bpm / (60.0 * transport.sampleRate);
    const int total = static_cast<int> (left.size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        fx.process (left.data() + start, right.data() + start, n, nullptr, nullptr, transport, params);
        // The transport is a by-value copy, so the caller's position stays put. At 120 bpm and 48
        // kHz, 512 samples add 512 / 24000 = 0.0213 quarters.
        if (transport.playing)
            transport.ppq += n * quartersPerSample;
    }
}

inline Transport transportAt (double bpm, bool playing, double ppq = 0.0)
{
    Transport t;
    t.sampleRate = 48000.0;
    t.bpm = bpm;
    t.playing = playing;
    t.ppq = ppq;
    return t;
}
} // namespace korvel::test
