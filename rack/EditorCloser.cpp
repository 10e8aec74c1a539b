#include "EditorCloser.h"

namespace korvel::rack
{
juce::Array<EditorCloser*>& EditorCloser::closers()
{
    static juce::Array<EditorCloser*> list;
    return list;
}

EditorCloser::EditorCloser() { closers().add (this); }

EditorCloser::~EditorCloser() { closers().removeAllInstancesOf (this); }

void EditorCloser::closeAllEditorsOf (juce::AudioProcessor* processor)
{
    // A closer may unregister others while closing; walk a copy.
    const auto list = closers();
    for (auto* closer : list)
        if (closers().contains (closer))
            closer->closeEditorOf (processor);
}
} // namespace korvel::rack
