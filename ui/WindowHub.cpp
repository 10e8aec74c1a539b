/*
 * Maps each key to one window, which owns the editor it shows and refers to its processor. A
 * successful show leaves an entry for the key; the close button, close, closeAll and closeEditorOf
 * remove entries, and the editor is deleted with its window. That has to happen while the
 * processor is still alive.
 */
#include "WindowHub.h"

namespace korvel::ui
{
class WindowHub::Window : public juce::DocumentWindow
{
public:
    Window (WindowHub& h, const juce::String& k, juce::AudioProcessor& p, juce::AudioProcessorEditor* editor, const juce::String& title)
        : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::closeButton),
          hub (h), key (k), processor (p)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setAlwaysOnTop (true);
        setVisible (true);
    }

    ~Window() override { clearContentComponent(); } // deletes the plug-in's editor first

    void closeButtonPressed() override
    {
        // The hub owns the window; leave the call stack before it goes.
        juce::MessageManager::callAsync ([safeHub = juce::Component::SafePointer<juce::Component> (this), h = &hub, k = key]
        {
            // Despite its name the pointer watches this window. The hub's destructor closes its
            // windows, so a living window means a living hub. If the window was replaced under the
            // same key meanwhile, the pointer is null and the successor stays open.
            if (safeHub != nullptr)
                h->close (k);
        });
    }

    WindowHub& hub;
    const juce::String key;
    juce::AudioProcessor& processor;
};

WindowHub::WindowHub() = default;
WindowHub::~WindowHub() { closeAll(); }

bool WindowHub::show (const juce::String& key, juce::AudioProcessor& processor, const juce::String& title)
{
    if (auto it = windows.find (key); it != windows.end())
    {
        if (&it->second->processor == &processor)
        {
            it->second->toFront (true);
            return true;
        }
        // The key now stands for another processor, so its old window goes before the new editor
        // is made.
        close (key);
    }

    if (! processor.hasEditor())
        return false;
    auto* editor = processor.createEditorIfNeeded();
    if (editor == nullptr)
        return false;
    windows[key] = std::make_unique<Window> (*this, key, processor, editor, title);
    return true;
}

void WindowHub::close (const juce::String& key)
{
    if (auto it = windows.find (key); it != windows.end())
    {
        // Taken out of the map before it is destroyed, so isOpen and numOpen no longer count it
        // while the editor's destructor runs.
        auto window = std::move (it->second);
        windows.erase (it);
        window.reset();
    }
}

void WindowHub::closeAll()
{
    auto all = std::move (windows);
    windows.clear();
    all.clear();
}

void WindowHub::closeEditorOf (juce::AudioProcessor* processor)
{
    // The search is by processor, not by key, and goes on after a match; erase hands back the next
    // valid iterator.
    for (auto it = windows.begin(); it != windows.end();)
    {
        if (&it->second->processor == processor)
        {
            auto window = std::move (it->second);
            it = windows.erase (it);
            window.reset();
        }
        else
            ++it;
    }
}
} // namespace korvel::ui
