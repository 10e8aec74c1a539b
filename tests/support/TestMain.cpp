#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "support/FreshHome.h"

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
    korvel::test::FreshHome home ("korvel-test");
    if (! home.ok())
        return 2;

    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new FreshSettings());
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
