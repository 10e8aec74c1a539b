#pragma once

#include "rack/Hosted.h"

#include <functional>
#include <memory>

namespace korvel::test
{
/** An in-process plug-in that passes audio through and reports the latency it is given.
    onDestroy runs first in its destructor. */
class FakeInstance final : public juce::AudioPluginInstance
{
public:
    explicit FakeInstance (int latencySamples = 0, std::function<void()> destroyed = {})
        : onDestroy (std::move (destroyed))
    {
        setLatencySamples (latencySamples);
    }

    ~FakeInstance() override
    {
        if (onDestroy)
            onDestroy();
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Fake"; }
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    std::function<void()> onDestroy;
};

/** A Hosted around a FakeInstance named name. */
inline std::unique_ptr<rack::Hosted> fakePlugin (int latencySamples = 0, std::function<void()> destroyed = {},
                                                 const juce::String& name = "Fake")
{
    return std::make_unique<rack::Hosted> (std::make_unique<FakeInstance> (latencySamples, std::move (destroyed)),
                                           juce::File ("/fake/" + name + ".vst3"), name);
}
} // namespace korvel::test
