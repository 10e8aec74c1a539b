/*
 * Drives the dialogs that ask where an effect or instrument comes from: a picker with named
 * buttons, and a file chooser when a file is wanted. pickInsert and pickSource report through
 * callbacks, so the tests find the windows among JUCE's top-level windows, operate them and pump
 * messages until Picks has recorded the delivery. A picker's choice is delivered after its dialog
 * is gone, and a dismissed dialog delivers nothing. With no own plug-ins registered, pickSource
 * skips the picker. Window lookups take the first match, so a test must leave no dialog open for
 * the next one.
 */
#include "rack/PluginFolder.h"
#include "rack/Rack.h"
#include "rack/SourcePicker.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <optional>

using namespace korvel;
using rack::SourcePicker;

namespace
{
const juce::File fixtures (KORVEL_FIXTURE_DIR);

// Windows need an X server, so tests that open one skip themselves when DISPLAY is unset or empty.
bool haveDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// Depth-first search that starts with c itself and returns the first match, so an outer component
// wins over one nested in it; null if there is none.
template <typename T>
T* findIn (juce::Component& c)
{
    if (auto* t = dynamic_cast<T*> (&c))
        return t;
    for (auto* child : c.getChildren())
        if (auto* t = findIn<T> (*child))
            return t;
    return nullptr;
}

/** The open top-level window of type T, if any. */
template <typename T>
T* openWindow()
{
    // Hidden windows are passed over, since a dismissed dialog can still be listed until it is
    // deleted.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* t = dynamic_cast<T*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (t->isVisible())
                return t;
    return nullptr;
}

juce::Button* buttonOf (juce::Component& root, const juce::String& text)
{
    if (auto* b = dynamic_cast<juce::Button*> (&root); b != nullptr && b->getButtonText() == text)
        return b;
    for (auto* child : root.getChildren())
        if (auto* b = buttonOf (*child, text))
            return b;
    return nullptr;
}

std::vector<std::pair<int, juce::String>> fiveKinds()
{
    std::vector<std::pair<int, juce::String>> kinds;
    for (int k = 0; k < 5; ++k)
        kinds.emplace_back (k, inserts::kindName (k));
    return kinds;
}

/** What the pickers delivered, and whether their dialog was gone by then. */
struct Picks
{
    std::vector<int> builtIns;
    std::vector<rack::Source> sources;
    // Stays true only if the dialog was gone at each delivery; one early call turns it false for
    // good.
    bool dialogGone = true;
    // Turns null when the window is deleted. A test has to set it after the dialog opens and
    // before clicking; left unset, it is null and dialogGone proves nothing.
    juce::Component::SafePointer<juce::DialogWindow> dialog;

    // The callback holds this, so the object must stay where it is and outlive any open dialog.
    std::function<void (int)> onBuiltIn()
    {
        return [this] (int kind) { builtIns.push_back (kind); dialogGone = dialogGone && dialog == nullptr; };
    }

    rack::SourceDone onSource()
    {
        return [this] (const rack::Source& s) { sources.push_back (s); dialogGone = dialogGone && dialog == nullptr; };
    }

    int count() const { return (int) (builtIns.size() + sources.size()); }
};

// Runs the message loop for up to three seconds, because the dialog need not be up when the pick
// call returns; null on timeout.
juce::DialogWindow* awaitDialog()
{
    juce::DialogWindow* found = nullptr;
    test::pumpUntil ([&] { return (found = openWindow<juce::DialogWindow>()) != nullptr; }, 3000);
    return found;
}

juce::FileChooserDialogBox* awaitChooser()
{
    juce::FileChooserDialogBox* found = nullptr;
    test::pumpUntil ([&] { return (found = openWindow<juce::FileChooserDialogBox>()) != nullptr; }, 3000);
    return found;
}

// Result 0 is a cancel. The extra 50 ms let the closing finish and give a mistaken delivery time
// to arrive before the caller counts.
void cancelChooser()
{
    if (auto* box = openWindow<juce::FileChooserDialogBox>())
        box->exitModalState (0);
    test::pumpFor (50);
}

// Swaps the process-wide list of own plug-ins for one scope. The end leaves it empty instead of
// restoring what was there, and tests that expect no own plug-ins rely on that.
struct Registered
{
    explicit Registered (std::vector<rack::Internals::Entry> list) { rack::Internals::entries() = std::move (list); }
    ~Registered() { rack::Internals::entries().clear(); }
};

// Gives a registry entry a factory that is not null, without which it is not listed.
std::unique_ptr<juce::AudioProcessor> makeNothing() { return nullptr; }
} // namespace

TEST (SourcePicker, LayoutFollowsSectionsAndColumns)
{
    using B = juce::Rectangle<int>;
    // Rows are 52 high with gaps of 10, so the tops go 106, 168, 230. Five names end at 406; 38
    // further down the file button starts at 444 and ends at 500. Cancel follows 22 below at 522
    // and ends at 574, and 38 more give the height 612. Seven names split four and three, filled
    // down the columns, and the second column starts at 28 + 395 + 14 = 437. Cancel is centred:
    // (600 - 220) / 2 = 190.
    const struct
    {
        const char* what;
        int names;
        int width, height;
        std::vector<B> named;
        B file, cancel;
    } cases[] = {
        { "five built-ins", 5, 600, 612,
          { { 28, 106, 544, 52 }, { 28, 168, 544, 52 }, { 28, 230, 544, 52 }, { 28, 292, 544, 52 }, { 28, 354, 544, 52 } },
          { 28, 444, 544, 56 }, { 190, 522, 220, 52 } },
        { "seven names in two columns", 7, 860, 550,
          { { 28, 106, 395, 52 }, { 28, 168, 395, 52 }, { 28, 230, 395, 52 }, { 28, 292, 395, 52 },
            { 437, 106, 395, 52 }, { 437, 168, 395, 52 }, { 437, 230, 395, 52 } },
          { 28, 382, 804, 56 }, { 320, 460, 220, 52 } },
        { "no sections", 0, 600, 266, {}, { 28, 98, 544, 56 }, { 190, 176, 220, 52 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<SourcePicker::Section> sections;
        if (c.names > 0)
        {
            // Codes count up from the section's base, 500 here, so the third name has code 502.
            SourcePicker::Section s { "Korvel's own", {}, 500 };
            for (int k = 0; k < c.names; ++k)
                s.names.add ("Name " + juce::String (k));
            sections.push_back (s);
        }
        SourcePicker picker ("Choose the effect to add", sections);
        EXPECT_EQ (picker.getWidth(), c.width);
        EXPECT_EQ (picker.getHeight(), c.height);

        const auto& buttons = picker.getButtons();
        // The names come first, then the file button and Cancel, which is where the + 2 comes
        // from.
        ASSERT_EQ (buttons.size(), c.named.size() + 2);
        for (size_t k = 0; k < c.named.size(); ++k)
        {
            EXPECT_EQ (buttons[k]->getBounds(), c.named[k]) << k;
            EXPECT_EQ (picker.codeOf ((int) k), 500 + (int) k);
            EXPECT_FALSE (buttons[k]->highlight);
        }
        const auto& file = *buttons[c.named.size()];
        const auto& cancel = *buttons[c.named.size() + 1];
        EXPECT_EQ (file.getBounds(), c.file);
        EXPECT_EQ (file.getButtonText(), "Load any VST3 from file...");
        EXPECT_TRUE (file.highlight);
        EXPECT_EQ (picker.codeOf ((int) c.named.size()), 1000);
        EXPECT_EQ (cancel.getBounds(), c.cancel);
        EXPECT_EQ (cancel.getButtonText(), "Cancel");
        EXPECT_FALSE (cancel.highlight);
        EXPECT_EQ (picker.codeOf ((int) c.named.size() + 1), -1);
    }
}

TEST (SourcePicker, PaintsBackgroundAndBothButtonFills)
{
    SourcePicker picker ("Choose the effect to add", { { "Korvel's own", { "Wah", "Drive" }, 500 } });
    const auto image = picker.createComponentSnapshot (picker.getLocalBounds(), true, 1.0f);
    const auto& buttons = picker.getButtons();

    EXPECT_EQ (image.getPixelAt (4, 4).getARGB(), 0xff1c1f23u);
    const auto plain = buttons[0]->getBounds();
    // Eight pixels in from the left at mid-height keeps the sample clear of the outline and the
    // label.
    EXPECT_EQ (image.getPixelAt (plain.getX() + 8, plain.getCentreY()).getARGB(), 0xff363940u);
    const auto file = buttons[2]->getBounds();
    EXPECT_EQ (image.getPixelAt (file.getX() + 8, file.getCentreY()).getARGB(), 0xff2f5fa8u);
    // The outline of a plain button, along its top edge.
    EXPECT_NE (image.getPixelAt (plain.getCentreX(), plain.getY() + 1).getARGB(), 0xff363940u);
}

TEST (SourcePicker, OwnPluginsAreFilteredByKindAndName)
{
    // True asks for entries of kind 0, false for the others, here 1 and 2. The two Korvel ids are
    // dropped whatever their case, so the program does not offer itself, and so is the entry
    // without a factory.
    Registered registry ({
        { "com.tessel.bass", "Bass", 0, &makeNothing },
        { "com.tessel.echo", "Echo", 1, &makeNothing },
        { "com.tessel.Korvel", "Itself", 0, &makeNothing },
        { "com.tessel.KORVEL", "Itself too", 1, &makeNothing },
        { "com.tessel.unset", "Unset", 1, nullptr },
        { "com.tessel.verb", "Verb", 2, &makeNothing },
    });

    using List = std::vector<std::pair<juce::String, juce::String>>;
    EXPECT_EQ (rack::tesselPlugins (true), (List { { "com.tessel.bass", "Bass" } }));
    EXPECT_EQ (rack::tesselPlugins (false), (List { { "com.tessel.echo", "Echo" }, { "com.tessel.verb", "Verb" } }));
    EXPECT_FALSE (rack::isTesselPlugin ("com.tessel.bass"));
}

TEST (SourcePicker, InsertPickDeliversTheBuiltInAfterTheDialogCloses)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display";

    // The second case has kind 4 in the first row, so a pick that delivered the row or the
    // button's code instead of the kind would fail.
    const struct
    {
        std::vector<std::pair<int, juce::String>> builtIns;
        const char* click;
        int expected;
    } cases[] = {
        { fiveKinds(), "Drive", 2 },
        { { { 4, "Limiter" } }, "Limiter", 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.click);
        Picks picks;
        rack::pickInsert (nullptr, c.builtIns, picks.onBuiltIn(), picks.onSource());
        auto* dialog = awaitDialog();
        ASSERT_NE (dialog, nullptr);
        picks.dialog = dialog;
        EXPECT_EQ (dialog->getName(), "Add to the master's VST FX");
        EXPECT_TRUE (dialog->isAlwaysOnTop());
        auto* picker = findIn<SourcePicker> (*dialog);
        ASSERT_NE (picker, nullptr);
        EXPECT_EQ (picker->getTitle(), "Choose the effect to add");

        auto* button = buttonOf (*dialog, c.click);
        ASSERT_NE (button, nullptr);
        // triggerClick only posts the click; nothing happens until messages are pumped.
        button->triggerClick();
        EXPECT_TRUE (test::pumpUntil ([&] { return picks.count() > 0; }));
        test::pumpFor (50);
        EXPECT_EQ (picks.builtIns, std::vector<int> { c.expected });
        EXPECT_TRUE (picks.sources.empty());
        EXPECT_TRUE (picks.dialogGone);
        EXPECT_EQ (openWindow<juce::DialogWindow>(), nullptr);
    }
}

TEST (SourcePicker, FileButtonOpensTheChooserAfterTheDialogCloses)
{
    // A native file dialog is not a JUCE component, so it could be neither found nor cancelled
    // from here.
    if (! haveDisplay() || juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "needs an X display and JUCE's own file dialog";

    Picks picks;
    rack::pickInsert (nullptr, fiveKinds(), picks.onBuiltIn(), picks.onSource());
    auto* dialog = awaitDialog();
    ASSERT_NE (dialog, nullptr);
    picks.dialog = dialog;
    auto* file = buttonOf (*dialog, "Load any VST3 from file...");
    ASSERT_NE (file, nullptr);
    file->triggerClick();

    ASSERT_NE (awaitChooser(), nullptr);
    // The chooser opens after the picker is gone, and opening it counts as no delivery yet.
    EXPECT_EQ (picks.dialog, nullptr);
    EXPECT_EQ (picks.count(), 0);
    cancelChooser();
    EXPECT_EQ (picks.count(), 0);
}

TEST (SourcePicker, CancelEscapeAndCloseDeliverNothing)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display";

    const std::function<void (juce::DialogWindow&)> dismissals[] = {
        [] (juce::DialogWindow& d) { buttonOf (d, "Cancel")->triggerClick(); },
        [] (juce::DialogWindow& d) { EXPECT_TRUE (d.escapeKeyPressed()); },
        [] (juce::DialogWindow& d) { d.closeButtonPressed(); },
    };

    for (const auto& dismiss : dismissals)
    {
        Picks picks;
        rack::pickInsert (nullptr, fiveKinds(), picks.onBuiltIn(), picks.onSource());
        auto* dialog = awaitDialog();
        ASSERT_NE (dialog, nullptr);
        juce::Component::SafePointer<juce::DialogWindow> alive (dialog);
        dismiss (*dialog);
        // Waiting for the deletion keeps the next round's awaitDialog from finding this window
        // again.
        EXPECT_TRUE (test::pumpUntil ([&] { return alive == nullptr; }, 3000));
        test::pumpFor (50);
        EXPECT_EQ (picks.count(), 0);
        EXPECT_EQ (openWindow<juce::FileChooserDialogBox>(), nullptr);
    }
}

TEST (SourcePicker, SourcePickWithoutOwnPluginsOpensTheChooserAtOnce)
{
    if (! haveDisplay() || juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "needs an X display and JUCE's own file dialog";

    // With the registry empty a picker would have nothing but the file button to offer, so both
    // directions go straight to the chooser.
    for (const bool instruments : { true, false })
    {
        Picks picks;
        rack::pickSource (instruments, nullptr, picks.onSource());
        ASSERT_NE (awaitChooser(), nullptr);
        EXPECT_EQ (openWindow<juce::DialogWindow>(), nullptr) << "no picker dialog";
        cancelChooser();
        EXPECT_EQ (picks.count(), 0);
    }
}

TEST (SourcePicker, OwnPluginPickDeliversItsId)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display";

    Registered registry ({ { "com.tessel.bass", "Bass", 0, &makeNothing } });
    Picks picks;
    rack::pickSource (true, nullptr, picks.onSource());
    auto* dialog = awaitDialog();
    ASSERT_NE (dialog, nullptr);
    picks.dialog = dialog;
    EXPECT_EQ (dialog->getName(), "Load a VSTi");
    EXPECT_EQ (findIn<SourcePicker> (*dialog)->getTitle(), "Choose the VSTi for this slot");

    buttonOf (*dialog, "Bass")->triggerClick();
    EXPECT_TRUE (test::pumpUntil ([&] { return picks.count() > 0; }));
    ASSERT_EQ (picks.sources.size(), 1u);
    // An own plug-in is named by its id with the file left empty; a chosen file comes the other
    // way round.
    EXPECT_EQ (picks.sources[0].tessel, "com.tessel.bass");
    EXPECT_EQ (picks.sources[0].file, juce::File());
    EXPECT_TRUE (picks.dialogGone);
}

TEST (SourcePicker, OwnDialogAdmitsModulesAndDeliversTheBundle)
{
    if (! haveDisplay() || juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "needs an X display and JUCE's own file dialog";

    const auto bundle = juce::File ("~/.vst3/FixtureSynth.vst3");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory());
    ASSERT_TRUE (fixtures.getChildFile ("FixtureSynth.vst3").copyDirectoryTo (bundle));
    const auto module = bundle.getChildFile ("Contents/x86_64-linux/FixtureSynth.so");
    const auto single = juce::File ("~/.vst3/Single.vst3");
    const auto text = juce::File ("~/.vst3/notes.txt");
    // Single.vst3 is a plain file while FixtureSynth.vst3 is a directory; both forms must be
    // choosable, the second through the module inside it.
    ASSERT_TRUE (single.create() && text.create());

    Picks first;
    rack::pickSource (true, nullptr, first.onSource());
    auto* box = awaitChooser();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Load any VST3");
    auto* browser = findIn<juce::FileBrowserComponent> (*box);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), rack::pluginFolder());
    EXPECT_TRUE (browser->isFileSuitable (module));
    EXPECT_TRUE (browser->isFileSuitable (single));
    EXPECT_FALSE (browser->isFileSuitable (text));

    // A second open replaces the first, which delivers nothing.
    juce::Component::SafePointer<juce::Component> old (box);
    Picks second;
    rack::pickSource (true, nullptr, second.onSource());
    // Checked without pumping: the old chooser must be gone before pickSource returns. From here
    // box dangles until it is assigned again.
    EXPECT_EQ (old, nullptr);
    box = awaitChooser();
    ASSERT_NE (box, nullptr);
    browser = findIn<juce::FileBrowserComponent> (*box);
    // Plays the user's choice: folder and name are set in the browser, and result 1 confirms them.
    browser->setRoot (module.getParentDirectory());
    browser->setFileName (module.getFileName());
    box->exitModalState (1);

    EXPECT_TRUE (test::pumpUntil ([&] { return second.count() > 0; }));
    test::pumpFor (50);
    EXPECT_EQ (first.count(), 0);
    ASSERT_EQ (second.sources.size(), 1u);
    EXPECT_EQ (second.sources[0].file, bundle);
    EXPECT_EQ (openWindow<juce::FileChooserDialogBox>(), nullptr);
}

TEST (SourcePickerShutdown, OpenChooserGoesWithJuce)
{
    if (! haveDisplay() || juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "needs an X display and JUCE's own file dialog";

    Picks picks;
    rack::pickSource (false, nullptr, picks.onSource());
    ASSERT_NE (awaitChooser(), nullptr);

    // As in a host when the last plug-in instance goes: JUCE shuts down with the dialog open.
    juce::shutdownJuce_GUI();
    juce::initialiseJuce_GUI(); // for the runner's own shut-down
    // Pumped on the new message loop, so that a callback left over from the old chooser would show
    // up as a delivery.
    test::pumpFor (50);
    EXPECT_EQ (picks.count(), 0);
    EXPECT_EQ (openWindow<juce::FileChooserDialogBox>(), nullptr);
}

TEST (SourcePicker, InsertPickListsBuiltInsBeforeOwnEffects)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display";

    Registered registry ({ { "com.tessel.echo", "Echo", 1, &makeNothing } });
    Picks picks;
    rack::pickInsert (nullptr, fiveKinds(), picks.onBuiltIn(), picks.onSource());
    auto* dialog = awaitDialog();
    ASSERT_NE (dialog, nullptr);
    auto* picker = findIn<SourcePicker> (*dialog);
    ASSERT_NE (picker, nullptr);

    std::vector<int> codes;
    for (int i = 0; i < (int) picker->getButtons().size(); ++i)
        codes.push_back (picker->codeOf (i));
    // The code tells the sources apart: 500 to 504 are built-ins, 0 is the first own plug-in, 1000
    // the file button and -1 Cancel.
    EXPECT_EQ (codes, (std::vector<int> { 500, 501, 502, 503, 504, 0, 1000, -1 }));

    buttonOf (*dialog, "Echo")->triggerClick();
    EXPECT_TRUE (test::pumpUntil ([&] { return picks.count() > 0; }));
    test::pumpFor (50);
    ASSERT_EQ (picks.sources.size(), 1u);
    EXPECT_EQ (picks.sources[0].tessel, "com.tessel.echo");
    EXPECT_TRUE (picks.builtIns.empty());
}

TEST (SourcePicker, DeliveryMayOpenTheNextChooser)
{
    if (! haveDisplay() || juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "needs an X display and JUCE's own file dialog";

    const auto file = juce::File ("~/next/Fx.vst3");
    ASSERT_TRUE (file.create());

    Picks next;
    std::vector<rack::Source> first;
    rack::pickSource (false, nullptr, [&] (const rack::Source& s)
    {
        // The source is copied first, so nothing here reads s once its chooser has been replaced.
        first.push_back (s);
        rack::pickSource (false, nullptr, next.onSource()); // replaces the chooser delivering this
    });
    auto* box = awaitChooser();
    ASSERT_NE (box, nullptr);
    auto* browser = findIn<juce::FileBrowserComponent> (*box);
    browser->setRoot (file.getParentDirectory());
    browser->setFileName (file.getFileName());
    box->exitModalState (1);

    EXPECT_TRUE (test::pumpUntil ([&] { return ! first.empty(); }));
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (first[0].file, file);
    auto* again = awaitChooser();
    ASSERT_NE (again, nullptr);
    // The root is the folder of the file just chosen, so that folder has to be stored before the
    // nested chooser reads it, not after the delivery has returned.
    EXPECT_EQ (findIn<juce::FileBrowserComponent> (*again)->getRoot(), file.getParentDirectory());
    cancelChooser();
    EXPECT_EQ (next.count(), 0);
}
