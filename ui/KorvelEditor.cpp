/*
 * Keeps page and scale in the processor and reads them back when an editor is constructed. A size
 * picked in the box goes through setUiScale, which snaps, stores and writes it before applyScale
 * changes what is shown.
 */
#include "KorvelEditor.h"

#include "../engine/KorvelProcessor.h"
#include "../engine/SettingsFolder.h"

#include <cmath>

namespace korvel::ui
{
float snapUiScale (float scale)
{
    // NaN and both infinities become 0.3. In range, 0.33 x 20 = 6.6 rounds to 7, which gives 0.35.
    const float clamped = juce::jlimit (0.3f, 1.0f, std::isfinite (scale) ? scale : 0.3f);
    return (float) std::lround (clamped * 20.0f) / 20.0f;
}

bool writeUiScale (float scale)
{
    return writeFileAtomically (productFolder().getChildFile ("ui_scale.txt"), juce::String (scale, 2));
}

KorvelEditor::KorvelEditor (KorvelProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    addAndMakeVisible (content);
    for (auto* b : { &playButton, &mixerButton })
    {
        // A click must not flip the button itself; showMixer sets both states so that exactly one
        // is lit.
        b->setClickingTogglesState (false);
        content.addAndMakeVisible (*b);
    }
    playButton.onClick = [this] { showMixer (false); };
    mixerButton.onClick = [this] { showMixer (true); };

    // The item id is the scale times 20, so 6 is 30% and 20 is 100%; ComboBox keeps id 0 for no
    // selection.
    for (int step = 6; step <= 20; ++step)
        sizeBox.addItem (juce::String (step * 5) + "%", step);
    sizeBox.onChange = [this] { setUiScale ((float) sizeBox.getSelectedId() / 20.0f); };
    content.addAndMakeVisible (sizeBox);

    showMixer (processor.mixerShown);
    // Not setUiScale, so opening an editor writes no file.
    applyScale (processor.uiScale);
}

KorvelEditor::~KorvelEditor() = default;

void KorvelEditor::showMixer (bool mixer)
{
    processor.mixerShown = mixer;
    playButton.setToggleState (! mixer, juce::dontSendNotification);
    mixerButton.setToggleState (mixer, juce::dontSendNotification);
    repaint();
}

void KorvelEditor::setUiScale (float scale)
{
    const float s = snapUiScale (scale);
    processor.uiScale = s;
    writeUiScale (s);
    applyScale (s);
}

void KorvelEditor::applyScale (float s)
{
    // With a notification, onChange would call setUiScale again and write the file.
    sizeBox.setSelectedId ((int) std::lround (s * 20.0f), juce::dontSendNotification);
    content.setTransform (juce::AffineTransform::scale (s));
    setSize ((int) std::lround (kDesignWidth * s), (int) std::lround (kDesignHeight * s));
}

void KorvelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1d21));
}

void KorvelEditor::resized()
{
    // Layout stays in design units at every scale, since the transform on content does the
    // shrinking.
    content.setBounds (0, 0, kDesignWidth, kDesignHeight);
    playButton.setBounds (20, 20, 160, 60);
    mixerButton.setBounds (190, 20, 160, 60);
    sizeBox.setBounds (kDesignWidth - 200, 20, 180, 60);
}
} // namespace korvel::ui
