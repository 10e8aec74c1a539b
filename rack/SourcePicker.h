#pragma once

#include "rack/Source.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace korvel::rack
{
using SourceDone = std::function<void (const Source&)>;

/** Picks what goes into a plug-in node: an own plug-in in a dialog, or, with none to offer,
    a VST3 file straight from the file chooser. Delivers at most one Source, after any dialog
    has closed. Message thread only. */
void pickSource (bool instruments, juce::Component* anchor, SourceDone onSource);

/** Picks a new master insert: a built-in (onBuiltIn gets its pair's int), an own effect or a
    VST3 file (onSource). Delivers at most one, after the dialog has closed. */
void pickInsert (juce::Component* anchor, std::vector<std::pair<int, juce::String>> builtIns,
                 std::function<void (int)> onBuiltIn, SourceDone onSource);

/** The maker's own plug-ins of one kind, as (id, name); never this plug-in itself. */
std::vector<std::pair<juce::String, juce::String>> tesselPlugins (bool instruments);
bool isTesselPlugin (const juce::String& id);

/** The registry of the maker's own plug-ins. */
struct Internals
{
    struct Entry
    {
        juce::String id;
        juce::String name;
        int kind = 0; // 0 an instrument, else an effect
        std::unique_ptr<juce::AudioProcessor> (*create)() = nullptr; // unset: not offered
    };

    static std::vector<Entry>& entries();
};

/** Big buttons in sections, then "Load any VST3 from file..." and Cancel. A button ends the
    enclosing dialog's modal state with its code and then posts onPick with it: 0.. own
    plug-ins, 500.. built-ins, 1000 the file button; Cancel (-1) posts nothing. */
class SourcePicker : public juce::Component
{
public:
    static constexpr int kBuiltInCodes = 500;
    static constexpr int kFileCode = 1000;
    static constexpr int kCancelCode = -1;

    struct Section
    {
        juce::String title;
        juce::StringArray names;
        int first = 0; // the code of the first name
    };

    class Big : public juce::Button
    {
    public:
        Big (const juce::String& label, bool highlightToUse);
        void paintButton (juce::Graphics&, bool over, bool down) override;

        const bool highlight;
    };

    SourcePicker (const juce::String& title, std::vector<Section> sections);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Buttons in order: every section's names, the file button, Cancel. */
    const juce::String& getTitle() const { return title; }
    const std::vector<std::unique_ptr<Big>>& getButtons() const { return buttons; }
    int codeOf (int buttonIndex) const { return codes[(size_t) buttonIndex]; }

    std::function<void (int)> onPick;

private:
    void add (const juce::String& label, int code, bool highlight);
    int rowsOf (const Section&) const;

    // Declared in this order so the buttons die before the sections, title and onPick.
    juce::String title;
    std::vector<Section> sections;
    std::vector<int> codes;
    std::vector<std::unique_ptr<Big>> buttons;
    int columns = 1;
};

/** Shows picker in a modal, always-on-top dialog centred on anchor's top-level window, and
    returns at once; the dialog deletes itself when dismissed. */
void showPicker (const juce::String& windowTitle, std::unique_ptr<SourcePicker> picker, juce::Component* anchor);
} // namespace korvel::rack
