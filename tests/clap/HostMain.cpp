#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// The plug-in reads and writes its settings under HOME: every run gets a fresh
// one, never the real user's.
int main (int argc, char** argv)
{
    char pattern[] = "/tmp/korvel-clap-test-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");

    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
