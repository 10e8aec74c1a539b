#pragma once

#include "Info.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace korvel
{
class Engine;
}

namespace korvel::sets
{
/** Applies a KORVELSET element to the engine and the header, listing the plug-ins still to
    load. False, with nothing changed, when the element is not a set. */
bool apply (const juce::XmlElement& set, Engine& engine, Info& info, std::vector<PluginToLoad>& toLoad);
} // namespace korvel::sets
