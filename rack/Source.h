#pragma once

#include <juce_core/juce_core.h>

namespace korvel::rack
{
/** What a plug-in is loaded from: a plug-in file or bundle, or one of the maker's own plug-ins. */
struct Source
{
    juce::File file;
    juce::String tessel; // own-plug-in id; when set, file is not used
};
} // namespace korvel::rack
