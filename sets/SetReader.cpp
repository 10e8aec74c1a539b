#include "SetReader.h"

#include "../engine/Engine.h"

namespace korvel::sets
{
bool apply (const juce::XmlElement& set, Engine& engine, Info& info, std::vector<PluginToLoad>&)
{
    if (! set.getTagName().equalsIgnoreCase ("KORVELSET"))
        return false;

    // The header and the master parameters; channels, graphs, patterns and inserts
    // come with the full reader.
    info = Info();
    info.name = set.getStringAttribute ("name", "Default");
    if (auto* m = set.getChildByName ("MASTER"))
    {
        for (int i = 0; i < kNumMasterParams; ++i)
        {
            const auto& row = masterParamInfo (i);
            const double v = m->getDoubleAttribute (row.id, row.defaultValue);
            engine.master[i].exchange (std::isfinite (v) ? juce::jlimit (row.min, row.max, (float) v) : row.defaultValue);
        }
        info.open = m->getBoolAttribute ("open", false);
    }
    return true;
}
} // namespace korvel::sets
