#pragma once

#include "Abi.h"

#include <juce_core/juce_core.h>

namespace korvel::clap
{
/** A processor state in a host stream: an 8-byte tag, the payload's 64-bit
    little-endian size, then the payload. The size lets a load tell a whole state
    from one cut short. */

/** Writes all of state, looping over partial writes; false on a stream error. */
bool writeState (const clap_ostream_t& stream, const juce::MemoryBlock& state);

/** Reads one whole state into out, looping over partial reads; false when the
    stream errs, ends early or holds no state of ours (out then holds nothing usable). */
bool readState (const clap_istream_t& stream, juce::MemoryBlock& out);
} // namespace korvel::clap
