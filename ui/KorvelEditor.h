#pragma once

#include "WindowHub.h"

#include <juce_audio_processors/juce_audio_processors.h>

class KorvelProcessor;

namespace korvel::ui
{
/** The plug-in editor: the PLAY and MIXER pages at the processor's UI scale. */
class KorvelEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kDesignWidth = 2180;
    static constexpr int kDesignHeight = 1200;

    explicit KorvelEditor (KorvelProcessor& processor);
    ~KorvelEditor() override;

    /** Shows the MIXER page (true) or the PLAY page, remembering it in the processor. */
    void showMixer (bool mixer);
    /** Applies a UI scale (0.30..1.00, steps of 0.05) and writes it to the settings folder. */
    void setUiScale (float scale);

    void paint (juce::Graphics& g) override;
    void resized() override;

    WindowHub& windowHub() { return hub; }

private:
    void applyScale (float scale);

    KorvelProcessor& processor;
    WindowHub hub;
    juce::Component content; // design-size page area, scaled as a whole
    juce::TextButton playButton { "PLAY" }, mixerButton { "MIXER" };
    juce::ComboBox sizeBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvelEditor)
};

/** The scale a UI size choice stores: clamped to 0.30..1.00 and snapped to steps of 0.05. */
float snapUiScale (float scale);
/** Writes the UI scale with two decimals and no line end; false when the write failed. */
bool writeUiScale (float scale);
} // namespace korvel::ui
