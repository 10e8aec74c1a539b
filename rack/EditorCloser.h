#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvel::rack
{
/** Anything that keeps plug-in editor windows. A hosted plug-in, when it is destroyed,
    first asks every closer to close the windows showing its editor. Message thread only. */
class EditorCloser
{
public:
    EditorCloser();
    virtual ~EditorCloser();

    virtual void closeEditorOf (juce::AudioProcessor* processor) = 0;

    /** Asks every registered closer to close the windows of processor. */
    static void closeAllEditorsOf (juce::AudioProcessor* processor);

private:
    static juce::Array<EditorCloser*>& closers();
};
} // namespace korvel::rack
