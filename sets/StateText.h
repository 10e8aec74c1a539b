#pragma once

#include <juce_core/juce_core.h>

namespace korvel::sets
{
/** Decodes a plug-in state in JUCE's base-64 text form ("size.chars"). Only a size of plain
    decimal digits followed by exactly the character count that size needs, all from JUCE's
    alphabet, decodes; anything else is false and nothing is allocated for it. */
bool decodeStateText (const juce::String& text, juce::MemoryBlock& out);
} // namespace korvel::sets
