#include "engine/KorvelProcessor.h"
#include "engine/SettingsFolder.h"
#include "support/Messages.h"
#include "ui/KorvelEditor.h"

#include <gtest/gtest.h>

using namespace korvel;

TEST (KorvelEditorTest, ShowsThePageTheProcessorRemembers)
{
    KorvelProcessor p;
    {
        // The inner scope destroys this editor before the next one is built, so the processor has
        // to carry the page over.
        ui::KorvelEditor editor (p);
        EXPECT_FALSE (p.mixerShown);
        editor.showMixer (true);
        EXPECT_TRUE (p.mixerShown);
    }
    ui::KorvelEditor reopened (p);
    EXPECT_TRUE (p.mixerShown);
}

TEST (KorvelEditorTest, SizeFollowsTheScaleAndTheChoiceIsWritten)
{
    KorvelProcessor p;
    p.uiScale = 0.3f;
    ui::KorvelEditor editor (p);
    // The design size times the scale: 2180 x 0.3 = 654 and 1200 x 0.3 = 360.
    EXPECT_EQ (editor.getWidth(), 654);
    EXPECT_EQ (editor.getHeight(), 360);
    EXPECT_FALSE (productFolder().getChildFile ("ui_scale.txt").exists()); // opening writes nothing

    editor.setUiScale (1.0f);
    EXPECT_EQ (editor.getWidth(), 2180);
    EXPECT_FLOAT_EQ (p.uiScale, 1.0f);
    EXPECT_EQ (productFolder().getChildFile ("ui_scale.txt").loadFileAsString(), "1.00");
}

namespace
{
/** A processor with an editor, standing in for a hosted plug-in. */
struct Shown : juce::AudioProcessor
{
    const juce::String getName() const override { return "Shown"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    // WindowHub::show returns false without asking for an editor when this is false.
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

TEST (KorvelEditorTest, WindowHubClosesOnlyTheWindowsOfADestroyedPlugin)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display";

    // Declared before the hub so that they outlive it: its windows keep references to them and own
    // their editors.
    Shown a, b;
    {
        ui::WindowHub hub;
        EXPECT_TRUE (hub.show ("node:0:2", a, "A"));
        EXPECT_TRUE (hub.show ("fx:master:1", b, "B"));
        // Same key and same processor, so the open window comes to the front and the count below
        // stays 2.
        EXPECT_TRUE (hub.show ("node:0:2", a, "A")); // the same window again
        EXPECT_EQ (hub.numOpen(), 2);
        EXPECT_NE (a.getActiveEditor(), nullptr);

        rack::EditorCloser::closeAllEditorsOf (&a);
        EXPECT_FALSE (hub.isOpen ("node:0:2"));
        EXPECT_EQ (a.getActiveEditor(), nullptr);
        EXPECT_TRUE (hub.isOpen ("fx:master:1"));
        rack::EditorCloser::closeAllEditorsOf (&a); // nothing left to close
        // Lets messages still queued after the closing run while the hub exists.
        test::pumpFor (50);
    }
    // The hub closed its windows when it went, and no longer listens.
    EXPECT_EQ (b.getActiveEditor(), nullptr);
    // With the hub gone, a hub still registered would be called here after its destruction.
    rack::EditorCloser::closeAllEditorsOf (&b);
}
