/*
 * Translates between the address in a plug-in target and the live plug-in, in both directions.
 * Channel 8 means the master rack, where slot 1 is inserts[0]; the other channels pick a graph,
 * where the number is a node's uid and not its position.
 */
#include "PluginLookup.h"

#include "../engine/Engine.h"

namespace korvel::link
{
rack::Hosted* findPlugin (Engine& engine, int channel, int index, const juce::String& name)
{
    rack::Hosted* plugin = nullptr;
    if (channel == 8)
    {
        if (index < 1 || index > (int) engine.rack.inserts.size())
            return nullptr;
        auto& insert = *engine.rack.inserts[(size_t) index - 1];
        if (insert.type != 1)
            return nullptr;
        plugin = insert.plugin.get();
    }
    else if (channel >= 0 && channel < kNumChannels)
    {
        auto* node = engine.graphs[channel].find (index);
        if (node == nullptr)
            return nullptr;
        plugin = node->plugin.get();
    }

    // An empty name accepts whichever plug-in sits there; a set name keeps a link from reaching a
    // different plug-in loaded into the same place.
    if (plugin == nullptr || plugin->instance == nullptr || (name.isNotEmpty() && name != plugin->name))
        return nullptr;
    return plugin;
}

int slotOf (Engine& engine, int channel, const juce::AudioProcessor* processor)
{
    if (processor == nullptr)
        return -1; // a placeholder holds no instance, and must not answer for one
    if (channel == 8)
    {
        for (size_t i = 0; i < engine.rack.inserts.size(); ++i)
            if (auto& p = engine.rack.inserts[i]->plugin; p != nullptr && p->instance.get() == processor)
                return (int) i + 1;
        return -1;
    }
    // A channel out of range is clamped to the nearest graph here, while findPlugin answers null
    // for it.
    for (auto& node : engine.graphs[juce::jlimit (0, kNumChannels - 1, channel)].nodes)
        if (node->plugin != nullptr && node->plugin->instance.get() == processor)
            return node->uid;
    return -1;
}
} // namespace korvel::link
