#pragma once

#include "Engine.h"
#include "../link/Link.h"
#include "../rack/Source.h"
#include "../sets/Info.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** The plug-in object: owns the engine, builds the start-up state and faces the host. */
class KorvelProcessor : public juce::AudioProcessor
{
public:
    KorvelProcessor();
    ~KorvelProcessor() override;

    const juce::String getName() const override { return "Korvel"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 8.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return info.name; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& dest) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The default set when there is a valid one, else the factory state. */
    void startUp();
    /** Re-plans graphs whose plug-ins changed latency, resolves node links, aligns and reports latency. */
    void watchGraphs();
    /** Stores the piano-roll theme and writes it to the settings folder. */
    void setRollDark (bool dark);
    /** Loads a plug-in into a VSTi or VST FX node; done gets an error text, empty on success. */
    void loadNodePlugin (int channel, int uid, const korvel::rack::Source& source,
                         std::function<void (const juce::String&)> done);

    /** Applies a KORVELSET element and starts the plug-in restore chain; false when refused. */
    bool applySet (const juce::XmlElement& set);
    /** A whole state was applied: the counters move and the host hears of the new program. */
    void setApplied();
    /** The next steps of the restore chain, up to the next plug-in load. */
    void restoreNext();
    /** Saves the current set to file and makes it the set's file; the set takes the file's name. */
    juce::Result saveSetAs (const juce::File& file);

    /** The link pump's work on the message thread. */
    void pumpLinks();
    /** Links source to target through the table, with a mode chosen for them. */
    int linkSource (const korvel::link::Source& source, const korvel::link::Target& target);
    /** Whether MIDI learn waits for a source for target. */
    bool isLinkLearning (const korvel::link::Target& target) const;
    /** MIDI learn waits for the next note or controller to link to target. */
    void armLinkLearn (const korvel::link::Target& target);
    /** MIDI learn waits no more. */
    void cancelLinkLearn();
    /** Saves the table to file with its extension made ".qmap". */
    juce::Result saveMapAs (const juce::File& file);
    /** Replaces the table from a map file, then runs the pump; the table stays when the
        file is no Korvel MIDI map. */
    juce::Result loadMap (const juce::File& file);

    struct LinkPump : juce::Timer
    {
        explicit LinkPump (KorvelProcessor& p) : owner (p) {}
        void timerCallback() override { owner.pumpLinks(); }
        KorvelProcessor& owner;
    };

    bool mixerShown = false;
    std::unique_ptr<korvel::Engine> engine;
    int seenGraphVersion[8] {};
    korvel::sets::Info info;
    juce::String setFile;
    float uiScale = 0.55f;
    bool rollDark = false;
    int stateCounter = 0;
    int graphCounter = 0;
    korvel::link::Target learnTarget;
    int savedMapCount = -1;
    int resolvedMapCount = -1; // the table's change count when node links were last resolved
    LinkPump linkPump { *this };
    std::vector<korvel::sets::PluginToLoad> pendingPlugins;
    int restoreIndex = 0;
    int loadGeneration = 0;
    int loadingIndex = -1; // the entry whose plug-in is loading, or -1
    juce::StringArray failedPlugins;
    std::shared_ptr<bool> alive;

private:
    /** Whether an incoming message is offered to the link step and the chord keyboard: at most
        8 bytes, which a juce::MidiMessage holds without allocating, and whole. */
    static bool isShortMessage (const juce::MidiMessageMetadata& meta);
    /** The published sixteenth step of a block: 0..15 while it plays, -1 when stopped. */
    static int sixteenthStep (const korvel::Transport& t);
    /** The link step, then the chord keyboard; true when the message goes no further. */
    bool intakeConsumes (const juce::MidiMessage& message, bool chordMode);

    void buildFactoryState();
    /** Bank and variation of the header from the selected slots. */
    void refreshSelection();
    /** The set of the engine, with the master entries the chain has not yet put in the rack. */
    std::unique_ptr<juce::XmlElement> captureSet();
    void restoreBuiltIn (const korvel::sets::PluginToLoad& entry);
    void installRestored (const korvel::sets::PluginToLoad& entry, const juce::String& suffix,
                          std::unique_ptr<korvel::rack::Hosted> plugin);
    void reportRestoreFailure (const korvel::sets::PluginToLoad& entry, const juce::String& suffix);

    bool restoring = false; // restoreNext is on the stack
    void alignLatencies();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvelProcessor)
};
