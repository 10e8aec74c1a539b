#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "support/FreshHome.h"

#include <dlfcn.h>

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

/** X errors are ignored, as JUCE does in its own applications but leaves to the host in a
    plug-in. Without a handler Xlib ends the process on the first one, and under a shared
    display a window that another test process closes mid-query (BadWindow) is routine. */
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY); // kept open: the handler lives in it
    if (x11 == nullptr)
        return;
    if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
        setHandler ([] (void*, void*) { return 0; });
}
} // namespace

// Each test process runs with HOME in a fresh temporary folder, set before JUCE
// is initialised, so the settings folder never is the real user's.
int main (int argc, char** argv)
{
    korvel::test::FreshHome home ("korvel-test");
    if (! home.ok())
        return 2;

    ignoreXErrors();
    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new FreshSettings());
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
