// A tiny processor for the probe plug-in: it reports what the CLAP layer handed
// it (MIDI, play head position) through its state, writes known samples, and
// changes its latency on MIDI CC 20, so the tests can see the layer's work
// through the ABI alone.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>

namespace
{
// Opens at 320 by 200 and asks for 400 by 250 about 100 ms later. Both sizes have the 1.6 ratio
// and lie inside the limits, so neither conflicts with the constrainer set here.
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
        // A JUCE timer repeats until stopped, so stopping it first keeps the resize to a single
        // request.
        stopTimer();
        setSize (400, 250);
    }
};

class ProbeProcessor : public juce::AudioProcessor
{
public:
    ProbeProcessor() : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)) {}

    const juce::String getName() const override { return "Probe"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    // Records raw facts only, so that it allocates nothing: a test counts the
    // layer's allocations around it.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // A buffer with fewer than two channels is left untouched, but its MIDI and play head are
        // still recorded below.
        if (buffer.getNumChannels() >= 2)
        {
            // The channels get opposite signs so that a swap shows, and 0.25 is exact in a float,
            // so tests may compare with ==.
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.25f, buffer.getNumSamples());
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -0.25f, buffer.getNumSamples());
        }

        for (const auto event : midi)
        {
            // The mask drops the channel, so CC 20 on any channel sets the latency to its value in
            // samples: 0xb0 20 64 gives 64. This happens before the log's limit is checked, so a
            // full log does not stop it.
            if (event.numBytes == 3 && (event.data[0] & 0xf0) == 0xb0 && event.data[1] == 20)
                setLatencySamples (event.data[2]);
            // The log runs on across blocks and is never emptied. After 256 events further ones
            // are left out, which keeps the array in bounds without growing it.
            if (numSeen < seen.size())
            {
                auto& s = seen[numSeen++];
                s.time = event.samplePosition;
                // A longer message, such as a sysex, is cut to its first 16 bytes, and size holds
                // the stored length, so the copy and the later report stay inside the array.
                s.size = juce::jmin (event.numBytes, (int) s.bytes.size());
                std::copy (event.data, event.data + s.size, s.bytes.begin());
            }
        }

        // A play head's position may only be asked for during the block, so it is copied out here.
        // Each block overwrites the last one's, and without a play head the value becomes empty.
        position = getPlayHead() != nullptr ? getPlayHead()->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
        // Tells "no block has run yet" apart from "a block ran without a position", which both
        // leave the optional empty.
        processed = true;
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
        for (size_t i = 0; i < numSeen; ++i)
        {
            text << "midi " << seen[i].time;
            for (int b = 0; b < seen[i].size; ++b)
                text << " " << (int) seen[i].bytes[(size_t) b];
            text << "\n";
        }
        text << describe() << "\n" << "loaded " << loaded << "\n";
        // The byte count leaves out the terminating null, so the state is plain text that ends in
        // a newline.
        dest.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void setStateInformation (const void* data, int size) override
    {
        // Keeps the text before the first newline, or all of it if there is none. State from a
        // probe that saw no MIDI starts with its position line; otherwise this is its first "midi"
        // line.
        loaded = juce::String::fromUTF8 (static_cast<const char*> (data), size).upToFirstOccurrenceOf ("\n", false, false);
    }

private:
    juce::String describe() const
    {
        // A field the play head did not give is left out of the line rather than written as zero,
        // so a reader can tell absent from 0. The three flags at the end are plain bools and
        // appear whenever there is a position.
        if (! processed)
            return "position unset";
        if (! position.hasValue())
            return "position none";
        const auto& p = *position;
        juce::String s ("position");
        if (auto v = p.getBpm()) s << " bpm=" << *v;
        if (auto v = p.getPpqPosition()) s << " ppq=" << *v;
        if (auto v = p.getPpqPositionOfLastBarStart()) s << " bar=" << *v;
        if (auto v = p.getBarCount()) s << " bars=" << (int) *v;
        if (auto v = p.getTimeSignature()) s << " sig=" << v->numerator << "/" << v->denominator;
        if (auto v = p.getTimeInSeconds()) s << " seconds=" << *v;
        if (auto v = p.getTimeInSamples()) s << " samples=" << (int) *v;
        s << " playing=" << (int) p.getIsPlaying() << " recording=" << (int) p.getIsRecording() << " looping=" << (int) p.getIsLooping();
        return s;
    }

    // Fixed storage for one event, so that recording it on the audio thread needs no heap.
    struct Seen
    {
        int time = 0, size = 0;
        std::array<juce::uint8, 16> bytes {};
    };
    std::array<Seen, 256> seen;
    size_t numSeen = 0;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    bool processed = false;
    juce::String loaded;
};
} // namespace

juce::AudioProcessor* createPluginFilter()
{
    return new ProbeProcessor();
}
