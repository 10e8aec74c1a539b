#pragma once

#include "Abi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvel::clap
{
/** The processor's editor inside a host's X11 window. Sizes given to and taken
    from the host are in the host's pixels: the editor's size times the host's
    scale. Main thread only. */
class EmbeddedEditor : private juce::ComponentListener
{
public:
    /** nullptr when the processor has no editor to give. */
    static std::unique_ptr<EmbeddedEditor> create (juce::AudioProcessor& processor, const clap_host_t& host);
    ~EmbeddedEditor() override;

    /** Reparents the editor's window into the host's window. */
    bool setParent (clap_xwnd window);
    bool setScale (double scale);
    void getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    /** Turns a size the host proposes into the nearest one the editor accepts. */
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    void setVisible (bool visible);

private:
    EmbeddedEditor (std::unique_ptr<juce::AudioProcessorEditor> editor, const clap_host_t& host);

    // The editor resized itself: the host's window has to follow.
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    juce::Rectangle<int> hostBounds() const;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    double scale = 1.0;
    bool settingSize = false;
};
} // namespace korvel::clap
