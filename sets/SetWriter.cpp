#include "SetWriter.h"

#include "../engine/Engine.h"

namespace korvel::sets
{
std::unique_ptr<juce::XmlElement> capture (const Engine& engine, const Info& info)
{
    auto set = std::make_unique<juce::XmlElement> ("KORVELSET");
    set->setAttribute ("version", 7);
    set->setAttribute ("name", info.name);

    // The header and the master parameters; channels, graphs, patterns and inserts
    // come with the full writer.
    auto* master = set->createNewChildElement ("MASTER");
    for (int i = 0; i < kNumMasterParams; ++i)
        master->setAttribute (masterParamInfo (i).id, juce::String (engine.master[i].load(), 2));
    master->setAttribute ("open", info.open);
    return set;
}
} // namespace korvel::sets
