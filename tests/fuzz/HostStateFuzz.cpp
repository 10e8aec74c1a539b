// libFuzzer target: bytes as a host state block through the checks setStateInformation makes
// (binary XML form, safe reader, KORVEL with a KORVELSET child), then sets::apply on a
// fresh engine. A block that applies must save as a block that reads and applies again.

#include "engine/Engine.h"
#include "sets/HostState.h"
#include "sets/SetReader.h"
#include "sets/SetWriter.h"
#include "support/FreshHome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>

using namespace korvel;

namespace
{
Engine* engine = nullptr;

void expect (bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf (stderr, "host state fuzz violation: %s\n", what);
    std::fflush (stderr);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static test::FreshHome home ("korvel-state-fuzz");
    static juce::ScopedJuceInitialiser_GUI juce;
    engine = new Engine(); // apply resets all a set holds, so one engine serves every input
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto state = sets::readHostState (data, (int) juce::jmin (size, (size_t) INT_MAX));
    if (state == nullptr)
        return 0;
    const auto* set = sets::hostStateSet (*state);
    expect (set != nullptr, "a state read without its set");

    sets::Info info;
    std::vector<sets::PluginToLoad> list;
    if (! sets::apply (*set, *engine, info, list))
        return 0;

    // What getStateInformation would save reads and applies again.
    juce::XmlElement saved ("KORVEL");
    saved.setAttribute ("version", 3);
    saved.setAttribute ("setFile", state->getStringAttribute ("setFile"));
    saved.addChildElement (sets::capture (*engine, info).release());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (saved, block);
    auto back = sets::readHostState (block.getData(), (int) block.getSize());
    expect (back != nullptr, "a saved state does not read");
    list.clear();
    expect (sets::apply (*sets::hostStateSet (*back), *engine, info, list), "a saved state does not apply");
    return 0;
}
