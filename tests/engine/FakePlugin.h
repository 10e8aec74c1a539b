#pragma once

#include "rack/Hosted.h"

#include <functional>
#include <memory>
#include <utility>

namespace korvel::test
{
/** The parts of an in-process plug-in that hosts ask about and the tests never look at:
    no programs, no state, no editor, no tail; MIDI in, none out. */
class QuietInstance : public juce::AudioPluginInstance
{
public:
    /** With JUCE's default buses (stereo in and out). */
    explicit QuietInstance (juce::String instanceName) : name (std::move (instanceName)) {}

    QuietInstance (juce::String instanceName, const BusesProperties& buses)
        : juce::AudioPluginInstance (buses), name (std::move (instanceName))
    {
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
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

private:
    const juce::String name;
};

/** An in-process plug-in that passes audio through and reports the latency it is given.
    onDestroy runs first in its destructor. */
class FakeInstance final : public QuietInstance
{
public:
    explicit FakeInstance (int latencySamples = 0, std::function<void()> destroyed = {})
        : QuietInstance ("Fake"), onDestroy (std::move (destroyed))
    {
        setLatencySamples (latencySamples);
    }

    ~FakeInstance() override
    {
        if (onDestroy)
            onDestroy();
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return false; }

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
