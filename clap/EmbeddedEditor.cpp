/*
 * Places a JUCE editor inside a window the host owns and translates sizes between the editor's
 * units and the host's pixels. Resizes flow two ways: the host proposes a size to adjustSize and
 * applies one with setSize, while a resize that starts in the editor arrives at
 * componentMovedOrResized and goes out as a request to the host. The settingSize flag keeps the
 * two apart, so a size the host has set is not asked for again. Dividing by scale leads into
 * editor units, multiplying or the editor's transform leads out.
 */
#include "EmbeddedEditor.h"

#include "HostExtension.h"

#include <cmath>

namespace korvel::clap
{
std::unique_ptr<EmbeddedEditor> EmbeddedEditor::create (juce::AudioProcessor& processor, const clap_host_t& host)
{
    // JUCE would hand back the editor that is already open, and two owners would then delete it.
    if (! processor.hasEditor() || processor.getActiveEditor() != nullptr)
        return nullptr;

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return nullptr;
    return std::unique_ptr<EmbeddedEditor> (new EmbeddedEditor (std::move (editor), host));
}

EmbeddedEditor::EmbeddedEditor (std::unique_ptr<juce::AudioProcessorEditor> e, const clap_host_t& h)
    : editor (std::move (e)), host (h)
{
    hostGui = hostExtension<clap_host_gui_t> (host, CLAP_EXT_GUI);
    editor->setOpaque (true);
    editor->addComponentListener (this);
}

EmbeddedEditor::~EmbeddedEditor()
{
    // Stop listening first, so that nothing below calls back into an object being torn down.
    editor->removeComponentListener (this);
    editor->setVisible (false);
    editor->removeFromDesktop();
    // The processor forgets its editor before the editor goes, as JUCE's wrappers do it.
    editor->processor.editorBeingDeleted (editor.get());
}

bool EmbeddedEditor::setParent (clap_xwnd window)
{
    // Without a parent window JUCE would open a free-standing one.
    if (window == 0)
        return false;
    editor->addToDesktop (0, reinterpret_cast<void*> (window));
    return editor->isOnDesktop();
}

bool EmbeddedEditor::setScale (double newScale)
{
    // Scale is a divisor in adjustSize and setSize, so zero, negative, infinite and NaN values are
    // refused.
    if (! std::isfinite (newScale) || newScale <= 0.0)
        return false;
    scale = newScale;
    const juce::ScopedValueSetter<bool> quiet (settingSize, true);
    editor->setScaleFactor ((float) scale);
    return true;
}

// Rounds outwards: 401 by 300 at scale 1.25 is 501.25 by 375 and gives 502 by 375.
juce::Rectangle<int> EmbeddedEditor::hostBounds() const
{
    // The editor's own transform includes the scale set above.
    return editor->getLocalBounds().toFloat().transformedBy (editor->getTransform()).getSmallestIntegerContainer();
}

void EmbeddedEditor::getSize (uint32_t& width, uint32_t& height) const
{
    const auto r = hostBounds();
    width = (uint32_t) juce::jmax (1, r.getWidth());
    height = (uint32_t) juce::jmax (1, r.getHeight());
}

bool EmbeddedEditor::canResize() const
{
    return editor->isResizable();
}

bool EmbeddedEditor::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    if (! canResize())
        return false;

    hints.can_resize_horizontally = true;
    hints.can_resize_vertically = true;
    const auto* constrainer = editor->getConstrainer();
    // JUCE's ratio is width over height, 0 for none: 1.5 becomes 1500 to 1000.
    const auto ratio = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;
    hints.preserve_aspect_ratio = ratio > 0.0;
    // The ratio as a fraction over 1000 is as close as a host will draw it.
    hints.aspect_ratio_width = ratio > 0.0 ? (uint32_t) std::lround (ratio * 1000.0) : 1;
    hints.aspect_ratio_height = ratio > 0.0 ? 1000 : 1;
    return true;
}

bool EmbeddedEditor::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (! canResize())
        return false;

    // Capped before narrowing to int. At scale 2, 900 host pixels are 450 editor units.
    auto w = (int) std::lround (juce::jmin<double> (width, 1 << 20) / scale);
    auto h = (int) std::lround (juce::jmin<double> (height, 1 << 20) / scale);

    if (const auto* c = editor->getConstrainer())
    {
        w = juce::jlimit (c->getMinimumWidth(), c->getMaximumWidth(), w);
        h = juce::jlimit (c->getMinimumHeight(), c->getMaximumHeight(), h);
        if (const auto ratio = c->getFixedAspectRatio(); ratio > 0.0)
        {
            // Width leads and height follows, unless that height is out of range. With ratio 2,
            // width 800 and a maximum height of 300, the height of 400 is cut to 300 and the width
            // becomes 600.
            h = (int) std::lround (w / ratio);
            if (h < c->getMinimumHeight() || h > c->getMaximumHeight())
            {
                h = juce::jlimit (c->getMinimumHeight(), c->getMaximumHeight(), h);
                w = (int) std::lround (h * ratio);
            }
        }
    }

    width = (uint32_t) juce::jmax (1L, std::lround (w * scale));
    height = (uint32_t) juce::jmax (1L, std::lround (h * scale));
    return true;
}

bool EmbeddedEditor::setSize (uint32_t width, uint32_t height)
{
    if (! canResize())
        return false;
    // The editor reports this resize too; the flag stops it from returning to the host as a
    // request.
    const juce::ScopedValueSetter<bool> quiet (settingSize, true);
    editor->setSize ((int) std::lround (width / scale), (int) std::lround (height / scale));
    return true;
}

void EmbeddedEditor::setVisible (bool visible)
{
    editor->setVisible (visible);
}

void EmbeddedEditor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || settingSize || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;
    uint32_t width = 0, height = 0;
    getSize (width, height);
    hostGui->request_resize (&host, width, height);
}
} // namespace korvel::clap
