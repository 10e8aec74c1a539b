#pragma once

#include "Info.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace korvel
{
class Engine;
}

namespace korvel::sets
{
/** The KORVELSET element of the engine's current set with header info. */
std::unique_ptr<juce::XmlElement> capture (const Engine& engine, const Info& info);
} // namespace korvel::sets
