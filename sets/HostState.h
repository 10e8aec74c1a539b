#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace korvel::sets
{
/** The KORVEL element of a host state block in JUCE's binary XML form (magic number, text
    length, UTF-8 text), parsed by the safe reader: null when the block is shorter than 9
    bytes, has another magic number or no positive length, its text does not parse, its root
    is not KORVEL (ignoring case) or it has no KORVELSET child. */
std::unique_ptr<juce::XmlElement> readHostState (const void* data, int sizeInBytes);

/** The first KORVELSET child of a host state's KORVEL element (ignoring case), or null. */
const juce::XmlElement* hostStateSet (const juce::XmlElement& state);
} // namespace korvel::sets
