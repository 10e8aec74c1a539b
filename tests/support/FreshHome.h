#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvel::test
{
/** Points HOME at a fresh temporary folder for the process's life, so no test ever
    touches the real user's settings; the folder goes when this does. */
class FreshHome
{
public:
    explicit FreshHome (const char* prefix)
    {
        std::string pattern = std::string ("/tmp/") + prefix + "-XXXXXX";
        if (const char* made = mkdtemp (pattern.data()))
        {
            path = made;
            setenv ("HOME", made, 1);
            unsetenv ("XDG_CONFIG_HOME");
        }
    }

    ~FreshHome()
    {
        std::error_code ignored;
        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    bool ok() const { return ! path.empty(); }

private:
    std::string path;
};
} // namespace korvel::test
