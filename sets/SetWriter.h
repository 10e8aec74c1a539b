#pragma once

#include "Info.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace korvel
{
class Engine;
}

namespace korvel::seq
{
struct Pattern;

/** Appends one PATTERN element for pattern in slot (0..31) to the CHANNEL element. */
void writePattern (const Pattern& pattern, int slot, juce::XmlElement& channel);
} // namespace korvel::seq

namespace korvel::sets
{
/** The KORVELSET element of the engine's current set with header info (message thread).
    Callers refresh the header's bank and variation first. */
std::unique_ptr<juce::XmlElement> capture (const Engine& engine, const Info& info);

/** A parameter, macro or insert value as set files write it: widened to double, rounded to
    decimals (2, or 4 for node parameters) with halves away from zero, trailing zeros and
    point stripped, "-0" as "0". Independent of the C locale. */
juce::String numberText (float value, int decimals);
/** Appends a hosted FX element, as a set holds a master plug-in, from what is known of it. */
void appendPluginFx (juce::XmlElement& master, bool on, const juce::File& file, const juce::String& tessel,
                     const juce::String& name, const juce::String& state);
/** A node position: rounded to an integer, then 6 significant digits in general form. */
juce::String positionText (float value);
} // namespace korvel::sets
