/*
 * Lets the user choose what a slot or the master chain gets: a registered plug-in, a built-in
 * effect or a VST3 file. Each button carries an int code, and the pick functions set an onPick
 * that turns the code back into a Source, a built-in's number or a file chooser. A click first
 * asks the dialog to close, then posts the pick as a later message. Constructor, resized() and
 * paint() share the same row measures and must change together.
 */
#include "rack/SourcePicker.h"

#include "rack/PluginFolder.h"

namespace korvel::rack
{
namespace
{
const juce::Colour kBackground (0xff1c1f23);
const juce::Colour kText (0xffe8eaed);

/** Holds the one VST3 file chooser. JUCE deletes these objects newest first when it shuts
    down, so the holder is made anew after each launch: newer than the desktop, modal manager
    and timer thread the dialog needs, it tears an open dialog down while they still exist,
    not later in the library's static destructors. */
class ChooserHolder : public juce::DeletedAtShutdown
{
public:
    /** Closes the chooser held, if any, without its callback. */
    static void close() { delete current; }

    // The old holder is deleted before the new one is made, so there is one chooser at most.
    static void keep (std::unique_ptr<juce::FileChooser> launched)
    {
        close();
        current = new ChooserHolder (std::move (launched));
    }

    ~ChooserHolder() override
    {
        // Runs from close() or from JUCE's shutdown. Clearing the pointer in both cases keeps a
        // later close() from deleting the holder twice.
        if (current == this)
            current = nullptr;
        chooser.reset();
    }

private:
    explicit ChooserHolder (std::unique_ptr<juce::FileChooser> c) : chooser (std::move (c)) {}

    std::unique_ptr<juce::FileChooser> chooser;
    static inline ChooserHolder* current = nullptr;
};

void openFileChooser (SourceDone onSource)
{
    // "*.so" too: JUCE's dialog, and zenity or kdialog as JUCE runs them, enter a bundle
    // folder rather than choose it, so its module is what the user can pick.
    auto chooser = std::make_unique<juce::FileChooser> ("Load any VST3", pluginFolder(), "*.vst3;*.so", true);
    // An open dialog goes away before the next is launched; keep() then finds nothing left to
    // close.
    ChooserHolder::close();
    // Returns while the dialog is still open, so the chooser must outlive this function. Moving
    // the pointer into the holder below leaves the object itself where it is.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [onSource = std::move (onSource)] (const juce::FileChooser& done)
    {
        // onSource may open a new chooser and so delete this one: nothing touches it after.
        takeChosenFile (done.getResult(), onSource);
    });
    ChooserHolder::keep (std::move (chooser));
}

Source ownSource (const juce::String& id) { return { juce::File(), id }; }
} // namespace

std::vector<Internals::Entry>& Internals::entries()
{
    // Made on the first call, so entries can be added even during static initialisation, in
    // whatever order that runs.
    static std::vector<Entry> list;
    return list;
}

std::vector<std::pair<juce::String, juce::String>> tesselPlugins (bool instruments)
{
    std::vector<std::pair<juce::String, juce::String>> own;
    for (const auto& e : Internals::entries())
    {
        if (e.id.endsWithIgnoreCase ("korvel") || e.create == nullptr)
            continue;
        // Kind 0 is an instrument and every other value an effect.
        if ((e.kind == 0) != instruments)
            continue;
        // The position in this list becomes the button's code, so the callers keep their copy of
        // the list until the pick.
        own.emplace_back (e.id, e.name);
    }
    return own;
}

bool isTesselPlugin (const juce::String&) { return false; }

void pickSource (bool instruments, juce::Component* anchor, SourceDone onSource)
{
    auto own = tesselPlugins (instruments);
    // With nothing to offer but a file, the dialog would be a needless step.
    if (own.empty())
    {
        openFileChooser (std::move (onSource));
        return;
    }

    SourcePicker::Section section { "Tessel's own", {}, 0 };
    for (const auto& p : own)
        section.names.add (p.second);

    auto picker = std::make_unique<SourcePicker> (instruments ? "Choose the VSTi for this slot" : "Choose the effect for this slot",
                                                  std::vector<SourcePicker::Section> { section });
    // Runs after this function has returned, so it holds its own copy of the list. The code
    // indexes that copy and stays right even if the registry changes meanwhile.
    picker->onPick = [own, onSource] (int code)
    {
        if (code == SourcePicker::kFileCode)
            openFileChooser (onSource);
        else if (code >= 0 && code < (int) own.size() && onSource)
            onSource (ownSource (own[(size_t) code].first));
    };
    showPicker (instruments ? "Load a VSTi" : "Load a VST FX", std::move (picker), anchor);
}

void pickInsert (juce::Component* anchor, std::vector<std::pair<int, juce::String>> builtIns,
                 std::function<void (int)> onBuiltIn, SourceDone onSource)
{
    auto own = tesselPlugins (false);

    std::vector<SourcePicker::Section> sections;
    if (! builtIns.empty())
    {
        SourcePicker::Section s { "Korvel's own", {}, SourcePicker::kBuiltInCodes };
        for (const auto& b : builtIns)
            s.names.add (b.second);
        sections.push_back (s);
    }
    if (! own.empty())
    {
        SourcePicker::Section s { "Tessel's own", {}, 0 };
        for (const auto& p : own)
            s.names.add (p.second);
        sections.push_back (s);
    }

    // Opens even when both lists are empty; the file and Cancel buttons are then all it shows.
    auto picker = std::make_unique<SourcePicker> ("Choose the effect to add", std::move (sections));
    picker->onPick = [own, builtIns, onBuiltIn, onSource] (int code)
    {
        // The third built-in has code kBuiltInCodes + 2, which gives 2 here. This range is tested
        // before the registered plug-ins', whose codes count from 0, so the two must not overlap.
        // The callback gets the number paired with the name, not its position.
        const int builtIn = code - SourcePicker::kBuiltInCodes;
        if (code == SourcePicker::kFileCode)
            openFileChooser (onSource);
        else if (builtIn >= 0 && builtIn < (int) builtIns.size())
        {
            if (onBuiltIn)
                onBuiltIn (builtIns[(size_t) builtIn].first);
        }
        else if (code >= 0 && code < (int) own.size() && onSource)
            onSource (ownSource (own[(size_t) code].first));
    };
    showPicker ("Add to the master's VST FX", std::move (picker), anchor);
}

//==============================================================================
SourcePicker::Big::Big (const juce::String& label, bool highlightToUse)
    : juce::Button (label), highlight (highlightToUse)
{
}

void SourcePicker::Big::paintButton (juce::Graphics& g, bool over, bool down)
{
    auto base = highlight ? juce::Colour (0xff2f5fa8) : juce::Colour (0xff363940);
    if (over)
        base = base.brighter (0.15f);
    if (down)
        base = base.darker (0.2f);

    // The insets keep the outline inside the button, and the clamps keep sizes from going negative
    // before it has been laid out.
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (base);
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 8.0f);
    g.setColour (highlight ? juce::Colour (0xff8ab4f8) : juce::Colour (0xff454b53));
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 3.0f), 8.0f, over ? 2.0f : 1.2f);

    g.setColour (kText);
    g.setFont (juce::Font (21.0f, highlight ? juce::Font::bold : juce::Font::plain));
    g.drawFittedText (getButtonText(), 12, 0, getWidth() - 24, getHeight(), juce::Justification::centred, 1, 0.8f);
}

//==============================================================================
SourcePicker::SourcePicker (const juce::String& titleToUse, std::vector<Section> sectionsToUse)
    : title (titleToUse), sections (std::move (sectionsToUse))
{
    // Buttons are added section by section, then the file button, then Cancel. resized() places
    // them by this order alone.
    for (const auto& s : sections)
        for (int k = 0; k < s.names.size(); ++k)
            add (s.names[k], s.first + k, false);
    add (juce::String ("Load any VST3") + " from file...", kFileCode, true);
    add ("Cancel", kCancelCode, false);

    // One section with seven or more names puts every section in two columns. This must be settled
    // before the height, since rowsOf() divides by columns.
    for (const auto& s : sections)
        if (s.names.size() >= 7)
            columns = 2;

    int height = 266;
    if (! sections.empty())
    {
        // 70 for the title and 196 for the file and Cancel buttons; each section adds 36 for its
        // heading and 62 a row. One section of 7 names has 4 rows in two columns: 266 + 36 + 248 =
        // 550.
        height = 70 + 196;
        for (const auto& s : sections)
            height += 36 + rowsOf (s) * 62;
    }
    // Comes last because it triggers resized(), which needs all the buttons and the final column
    // count.
    setSize (columns == 2 ? 860 : 600, height);
}

// Rounds up: 7 names in two columns give (7 + 1) / 2 = 4 rows, and no names give 0.
int SourcePicker::rowsOf (const Section& s) const { return (s.names.size() + columns - 1) / columns; }

void SourcePicker::add (const juce::String& label, int code, bool highlight)
{
    auto button = std::make_unique<Big> (label, highlight);
    button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (*button);
    button->onClick = [this, code]
    {
        // Copied first: closing the dialog deletes this picker.
        auto pick = onPick;
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState (code);
        // The pick runs once this click has finished, so it may open another dialog. It captures
        // only copies, as the picker may be gone by then. Cancel, or closing the window another
        // way, never reaches onPick.
        if (code != kCancelCode && pick)
            juce::MessageManager::callAsync ([pick, code] { pick (code); });
    };
    buttons.push_back (std::move (button));
    codes.push_back (code);
}

void SourcePicker::resized()
{
    const int x0 = 28;
    const int inner = juce::jmax (0, getWidth() - 56);
    // At a width of 860 with two columns, inner is 804 and each column (804 - 14) / 2 = 395.
    const int cw = (inner - (columns - 1) * 14) / columns;
    int y = 70;
    size_t b = 0;

    for (const auto& s : sections)
    {
        const int top = y + 36;
        const int rows = rowsOf (s);
        for (int k = 0; k < s.names.size(); ++k)
        {
            // Two columns fill downwards: with 7 names in 4 rows, k = 5 lands in column 1, row 1.
            // The loop runs only when there are names, so rows is not 0 here.
            const int column = columns == 1 ? 0 : k / rows;
            const int row = columns == 1 ? k : k % rows;
            buttons[b++]->setBounds (x0 + column * (cw + 14), top + row * 62, juce::jmax (0, cw), 52);
        }
        y = top + rows * 62;
    }

    // All section buttons are used up, so b now stands at the file button, with Cancel after it.
    buttons[b++]->setBounds (x0, y + 28, inner, 56);
    buttons[b]->setBounds (x0 + (inner - 220) / 2, y + 106, 220, 52);
}

void SourcePicker::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (kBackground);

    g.setColour (kText);
    g.setFont (juce::Font (26.0f, juce::Font::bold));
    g.drawText (title, 0, 10, w, juce::jmax (0, juce::jmin (getHeight(), 70) - 10), juce::Justification::centred, true);

    int y = 70;
    g.setFont (juce::Font (17.0f, juce::Font::plain));
    g.setColour (juce::Colour (0xff8c939b));
    for (const auto& s : sections)
    {
        g.drawText (s.title, 0, y, w, 30, juce::Justification::centred, true);
        // The same step as in resized(), which keeps each heading in the 36 pixels above its own
        // buttons.
        y += 36 + rowsOf (s) * 62;
    }

    // Draws the dividing line only when some width is left between its margins of 40. It lies
    // halfway down the 28 pixel gap above the file button.
    if (w - 40 > 40)
    {
        g.setColour (juce::Colour (0xff33363c));
        g.fillRect (40, y + 14, w - 80, 1);
    }
}

//==============================================================================
void showPicker (const juce::String& windowTitle, std::unique_ptr<SourcePicker> picker, juce::Component* anchor)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = windowTitle;
    options.dialogBackgroundColour = kBackground;
    // The dialog owns the picker from here and deletes it when it closes, so picker must not be
    // used below.
    options.content.setOwned (picker.release());
    options.componentToCentreAround = anchor != nullptr ? anchor->getTopLevelComponent() : nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;

    // Returns at once with a dialog that deletes itself when dismissed; the pointer is not to be
    // kept.
    if (auto* dialog = options.launchAsync())
        dialog->setAlwaysOnTop (true);
}
} // namespace korvel::rack
