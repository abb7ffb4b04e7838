// A leading ~ in the search path, expanded as a shell expands it.

#include "mainwindow/search_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace orvane {
namespace {

// Sets HOME to the given value, or removes it when given null, for the object's lifetime; the
// destructor puts back the value HOME had before.
class HomeVariable
{
public:
    explicit HomeVariable(const char *value)
    {
        if (const char *old = std::getenv("HOME"))
            m_old = old;
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    ~HomeVariable()
    {
        if (m_old.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

TEST(ExpandHomeFolder, AsAShellDoes)
{
    const passwd *root = ::getpwnam("root");
    ASSERT_TRUE(root) << "the test needs the account database to know root";
    const std::string rootHome = root->pw_dir;
    // Fixing HOME makes the plain "~" rows predictable, while "~name" rows are checked against the
    // account database instead.
    const HomeVariable home("/home/tester");
    struct Row
    {
        const char *typed;
        std::string expected;
    };
    // Only a tilde at the very start expands; an unknown user name, a tilde later in the path or
    // one after a space leaves the text unchanged.
    const Row rows[] = {
        { "~", "/home/tester" },
        { "~/newsite", "/home/tester/newsite" },
        { "~/", "/home/tester/" },
        { "~root", rootHome },
        { "~root/etc", (rootHome == "/" ? "" : rootHome) + "/etc" },
        { "~no-such-user-here/x", "~no-such-user-here/x" },
        { "/srv/~/x", "/srv/~/x" },
        { "newsite/~", "newsite/~" },
        { " ~/x", " ~/x" },
        { "", "" },
    };
    for (const Row &row : rows)
        EXPECT_EQ(ExpandHomeFolder(row.typed), row.expected) << row.typed;
}

TEST(ExpandHomeFolder, WithoutHomeTheAccountsFolder)
{
    const passwd *self = ::getpwuid(::getuid());
    ASSERT_TRUE(self);
    const std::string own = self->pw_dir;
    // With HOME unset, "~" is expected to become the current user's home folder from the account
    // database.
    const HomeVariable home(nullptr);
    EXPECT_EQ(ExpandHomeFolder("~"), own);
    EXPECT_EQ(ExpandHomeFolder("~/a"), (own == "/" ? "" : own) + "/a");
}

} // namespace
} // namespace orvane
