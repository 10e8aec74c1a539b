#pragma once

namespace korvel
{
class Engine;
}
namespace korvel::rack
{
class Hosted;
}
namespace juce
{
class String;
class AudioProcessor;
}

namespace korvel::link
{
/** The hosted plug-in a plug-in target addresses: a master insert slot (channel 8, 1-based)
    or a node of a channel graph; null when there is none, it has no instance, or name is
    set and differs from the plug-in's. */
rack::Hosted* findPlugin (Engine& engine, int channel, int index, const juce::String& name);

/** The inverse of findPlugin: the master slot or node uid holding processor, or -1. */
int slotOf (Engine& engine, int channel, const juce::AudioProcessor* processor);
} // namespace korvel::link
