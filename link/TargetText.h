#pragma once

#include "Link.h"

namespace korvel::link
{
/** "ch" followed by channel + 1: the channel part of a target text. */
juce::String chPrefix (int channel);

/** "Ch " followed by channel + 1: the channel part of a display label. */
juce::String chName (int channel);

/** The display label of a target ("Ch 3  Volume", "Master  VST FX 2  #7" ...); empty for
    the empty target and kinds outside 1..10. */
juce::String labelOf (const Target& target);

/** The form a target takes in map files (ch3.volume, ch1.macro4, ch2.n5.p0, master.fx2.on ...);
    empty for a target that has none (kind 7 without a parameter id, kinds outside 1..10). */
juce::String targetText (const Target& target);

/** The target a map-file text names; the empty Target when the text names none.
    Node parameters come back with param -1, channel plug-in on/off texts as node on/off. */
Target parseTargetText (const juce::String& text);

/** The number spelled by the decimal digits at the start of text (no sign, no blanks),
    saturating at the int maximum; 0 when text does not start with a digit. */
int leadingDigits (const juce::String& text);
} // namespace korvel::link
