#include "tests/support/FreshHome.h"

#include <gtest/gtest.h>

// The plug-in reads and writes its settings under HOME: every run gets a fresh
// one, never the real user's.
int main (int argc, char** argv)
{
    korvel::test::FreshHome home ("korvel-clap-test");
    if (! home.ok())
        return 2;

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
