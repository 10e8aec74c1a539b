#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>

namespace
{
/** Every test starts without settings files, also when several run in one process. */
struct FreshSettings : testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo&) override
    {
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/Mirel/Korvel").deleteRecursively();
    }
};
} // namespace

// Each test process runs with HOME in a fresh temporary folder, set before JUCE
// is initialised, so the settings folder never is the real user's.
int main (int argc, char** argv)
{
    char pattern[] = "/tmp/korvel-test-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");

    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new FreshSettings());
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
