// A tiny processor for the probe plug-in: it reports what the CLAP layer handed
// it (MIDI, play head position) through its state, writes known samples, and
// changes its latency on MIDI CC 20, so the tests can see the layer's work
// through the ABI alone.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace
{
class ProbeEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit ProbeEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
    {
        setResizable (true, false);
        setResizeLimits (160, 100, 640, 400);
        getConstrainer()->setFixedAspectRatio (1.6);
        setSize (320, 200);
        // Resizes itself once, so that a host sees the request, and only when
        // the host runs JUCE's timers.
        startTimer (100);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }

private:
    void timerCallback() override
    {
        stopTimer();
        setSize (400, 250);
    }
};

class ProbeProcessor : public juce::AudioProcessor
{
public:
    ProbeProcessor() : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)) {}

    const juce::String getName() const override { return "Probe"; }
    void prepareToPlay (double, int) override { midiSeen.reserve (1024); }
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (buffer.getNumChannels() >= 2)
        {
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.25f, buffer.getNumSamples());
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -0.25f, buffer.getNumSamples());
        }

        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            if (message.isController() && message.getControllerNumber() == 20)
                setLatencySamples (message.getControllerValue());
            if (midiSeen.size() < midiSeen.capacity())
                midiSeen.push_back (describe (event.samplePosition, message));
        }

        position = describe (getPlayHead() != nullptr ? getPlayHead()->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>());
    }
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 1.5; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new ProbeEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // One fact a line: "midi ...", "position ..." and "loaded ...".
    void getStateInformation (juce::MemoryBlock& dest) override
    {
        juce::String text;
        for (const auto& line : midiSeen)
            text << line << "\n";
        text << position << "\n" << "loaded " << loaded << "\n";
        dest.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void setStateInformation (const void* data, int size) override
    {
        loaded = juce::String::fromUTF8 (static_cast<const char*> (data), size).upToFirstOccurrenceOf ("\n", false, false);
    }

private:
    static juce::String describe (int time, const juce::MidiMessage& m)
    {
        juce::String s ("midi ");
        s << time;
        for (int i = 0; i < m.getRawDataSize(); ++i)
            s << " " << (int) m.getRawData()[i];
        return s;
    }

    static juce::String describe (const juce::Optional<juce::AudioPlayHead::PositionInfo>& p)
    {
        if (! p.hasValue())
            return "position none";
        juce::String s ("position");
        if (auto v = p->getBpm()) s << " bpm=" << *v;
        if (auto v = p->getPpqPosition()) s << " ppq=" << *v;
        if (auto v = p->getPpqPositionOfLastBarStart()) s << " bar=" << *v;
        if (auto v = p->getBarCount()) s << " bars=" << (int) *v;
        if (auto v = p->getTimeSignature()) s << " sig=" << v->numerator << "/" << v->denominator;
        if (auto v = p->getTimeInSeconds()) s << " seconds=" << *v;
        if (auto v = p->getTimeInSamples()) s << " samples=" << (int) *v;
        s << " playing=" << (int) p->getIsPlaying() << " recording=" << (int) p->getIsRecording() << " looping=" << (int) p->getIsLooping();
        return s;
    }

    std::vector<juce::String> midiSeen;
    juce::String position { "position unset" }, loaded;
};
} // namespace

juce::AudioProcessor* createPluginFilter()
{
    return new ProbeProcessor();
}
