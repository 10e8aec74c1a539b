#pragma once

#include "../rack/EditorCloser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

namespace korvel::ui
{
/** The editor's always-on-top plug-in editor windows, one per key. */
class WindowHub : public rack::EditorCloser
{
public:
    WindowHub();
    ~WindowHub() override;

    /** Opens (or brings to front) the window for key showing processor's editor; false when it has none. */
    bool show (const juce::String& key, juce::AudioProcessor& processor, const juce::String& title);
    /** Closes the window for key, if open. */
    void close (const juce::String& key);
    /** Closes every window. */
    void closeAll();
    bool isOpen (const juce::String& key) const { return windows.count (key) > 0; }
    int numOpen() const { return (int) windows.size(); }

    void closeEditorOf (juce::AudioProcessor* processor) override;

private:
    class Window;
    std::map<juce::String, std::unique_ptr<Window>> windows;
};
} // namespace korvel::ui
