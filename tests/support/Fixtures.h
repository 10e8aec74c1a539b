#pragma once

// The test plug-ins (tests/fixtures), installed where a user's plug-ins live.

#include <juce_core/juce_core.h>

namespace korvel::test
{
/** The bundle of test plug-in name from fixtureDir, copied into $HOME/.vst3 once; an empty
    file when it could not be copied. */
inline juce::File installFixture (const juce::File& fixtureDir, const juce::String& name)
{
    const auto bundle = juce::File ("~/.vst3").getChildFile (name + ".vst3");
    if (! bundle.isDirectory())
    {
        bundle.getParentDirectory().createDirectory();
        if (! fixtureDir.getChildFile (name + ".vst3").copyDirectoryTo (bundle))
            return {};
    }
    return bundle;
}

#ifdef KORVEL_FIXTURE_DIR
/** The same, from the fixtures this build made. */
inline juce::File installFixture (const juce::String& name)
{
    return installFixture (juce::File (KORVEL_FIXTURE_DIR), name);
}
#endif
} // namespace korvel::test
