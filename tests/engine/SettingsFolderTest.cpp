/*
 * Drives settings through real files: a test puts text into the product folder, then constructs a
 * KorvelProcessor and checks the value it holds. Construction is when the files are read, so the
 * write has to come first. The setters are checked the other way round, by reading back the exact
 * text they leave on disk. The last test uses the atomic writer directly, with a target it cannot
 * replace.
 */
#include "engine/KorvelProcessor.h"
#include "engine/SettingsFolder.h"
#include "ui/KorvelEditor.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace
{
juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

// A failed ASSERT_TRUE here returns from this helper only; the calling test is marked failed but
// carries on.
void writeSetting (const char* name, const juce::String& text)
{
    productFolder().createDirectory();
    ASSERT_TRUE (productFolder().getChildFile (name).replaceWithText (text));
}
} // namespace

TEST (SettingsFolderTest, IsTheMakersFolderInsideConfigAndExists)
{
    const auto folder = SettingsFolder::get();
    EXPECT_EQ (folder, home().getChildFile (".config/Mirel"));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (productFolder(), folder.getChildFile ("Korvel"));
}

TEST (SettingsFolderTest, RollThemeIsDarkOnlyForTheTrimmedWord)
{
    // Trimming comes before a case-sensitive comparison: "  dark  " counts as dark, "Dark" does
    // not, and empty text means not dark.
    const std::pair<const char*, bool> cases[] = {
        { "dark", true }, { "dark\n", true }, { "  dark  ", true }, { "Dark", false }, { "bright", false }, { "", false },
    };
    for (const auto& [text, dark] : cases)
    {
        writeSetting ("roll_theme.txt", text);
        KorvelProcessor p;
        EXPECT_EQ (p.rollDark, dark) << '"' << text << '"';
    }
}

TEST (SettingsFolderTest, SetRollDarkWritesTheExactWordAndRemakesTheFolder)
{
    KorvelProcessor p;
    const auto file = productFolder().getChildFile ("roll_theme.txt");

    p.setRollDark (true);
    EXPECT_TRUE (p.rollDark);
    // The byte count catches a trailing newline or a byte order mark.
    EXPECT_EQ (file.getSize(), 4);
    EXPECT_EQ (file.loadFileAsString(), "dark");

    ASSERT_TRUE (productFolder().deleteRecursively());
    p.setRollDark (false);
    EXPECT_EQ (file.loadFileAsString(), "bright");
    EXPECT_EQ (file.getSize(), 6);

    KorvelProcessor again;
    EXPECT_FALSE (again.rollDark);
}

TEST (SettingsFolderTest, UiScaleIsReadAsAClampedFiniteNumber)
{
    // Numbers are held to 0.3 to 1.0 and unreadable text gives 0.3. Infinity also expects 0.3,
    // where a plain clamp would give 1.0.
    const std::pair<const char*, float> cases[] = {
        { "0.8", 0.8f }, { " 0.45 \n", 0.45f }, { "2", 1.0f }, { "0.1", 0.3f }, { "abc", 0.3f },
        { "", 0.3f }, { "0.7x", 0.7f }, { "nan", 0.3f }, { "inf", 0.3f }, { "-inf", 0.3f }, { "1e999", 0.3f },
    };
    for (const auto& [text, scale] : cases)
    {
        writeSetting ("ui_scale.txt", text);
        KorvelProcessor p;
        EXPECT_FLOAT_EQ (p.uiScale, scale) << '"' << text << '"';
    }

    // A missing file gives the 0.55 default, unlike an empty one, which gives 0.3.
    productFolder().getChildFile ("ui_scale.txt").deleteFile();
    KorvelProcessor p;
    EXPECT_FLOAT_EQ (p.uiScale, 0.55f);
}

TEST (SettingsFolderTest, UiScaleWriterSnapsAndWritesTwoDecimals)
{
    EXPECT_FLOAT_EQ (ui::snapUiScale (0.33f), 0.35f);
    EXPECT_FLOAT_EQ (ui::snapUiScale (0.1f), 0.3f);
    EXPECT_FLOAT_EQ (ui::snapUiScale (3.0f), 1.0f);

    ASSERT_TRUE (ui::writeUiScale (0.8f));
    EXPECT_EQ (productFolder().getChildFile ("ui_scale.txt").loadFileAsString(), "0.80");
    KorvelProcessor p;
    EXPECT_FLOAT_EQ (p.uiScale, 0.8f);
}

TEST (SettingsFolderTest, AtomicWriteLeavesTheTargetAloneWhenItCannotReplaceIt)
{
    const auto target = productFolder().getChildFile ("roll_theme.txt");
    ASSERT_TRUE (writeFileAtomically (target, "dark"));

    // A folder in the target's place cannot be replaced by a file: the write fails and
    // what was there stays whole.
    ASSERT_TRUE (target.deleteFile());
    ASSERT_TRUE (target.createDirectory());
    // The child keeps the folder from being empty, since an empty one could simply be removed to
    // make way for the file.
    ASSERT_TRUE (target.getChildFile ("keep").replaceWithText ("kept"));
    EXPECT_FALSE (writeFileAtomically (target, "bright"));
    EXPECT_EQ (target.getChildFile ("keep").loadFileAsString(), "kept");

    // No temporary file is left beside it.
    EXPECT_EQ (productFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // The count above skips hidden files, so dot names are counted here. Its 1 is the
    // roll_theme.txt folder itself, so nothing else may be in the product folder.
    EXPECT_EQ (productFolder().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}
