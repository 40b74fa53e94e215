// --set-password's rule for a password already set: an administrator
// replaces it outright, anyone else types the current one first.
#include "TestSupport.h"
#include "shell/CommandLineAdmin.h"
#include "shell/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kestavel;

TEST(ReplaceAdministratorPassword, AnyoneButAnAdministratorTypesTheCurrentOneFirst) {
    struct Case { bool administrator; std::string input; bool replaced; const char* what; };
    const Case cases[] = {
        {true, "new-secret\n", true, "an administrator: the new one alone"},
        {false, "old-secret\nnew-secret\n", true, "the current one, then the new one"},
        {false, "guessed\nnew-secret\n", false, "a wrong current one"},
        {false, "new-secret\n", false, "the new one taken for the current one"},
        {false, "", false, "nothing on standard input"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        TSysOption sys(dir.File("Option.ini"));
        sys.SetPassword("old-secret");
        sys.Save();
        std::istringstream in(c.input);
        std::ostringstream prompt;
        bool threw = false;
        try {
            ReplaceAdministratorPassword(sys, in, prompt, false, c.administrator);
        } catch (const std::exception&) {
            threw = true;
        }
        TSysOption stored(dir.File("Option.ini"));
        stored.Load();
        EXPECT_EQ(!threw, c.replaced) << c.what;
        EXPECT_EQ(stored.PasswordMatches("new-secret"), c.replaced) << c.what;
        EXPECT_EQ(stored.PasswordMatches("old-secret"), !c.replaced) << c.what;
    }
    // Without a password yet there is nothing to know first.
    testsupport::TempDir dir;
    TSysOption none(dir.File("Option.ini"));
    std::istringstream in("first-one\n");
    std::ostringstream prompt;
    ReplaceAdministratorPassword(none, in, prompt, false, false);
    EXPECT_TRUE(none.PasswordMatches("first-one"));
}
